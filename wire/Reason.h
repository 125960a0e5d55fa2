// Kinds of message (key "reason"): what a reply answers or a push announces.
#pragma once

enum Reason {
    kReasonLogin = 1,
    kReasonDirectories = 2,
    kReasonOffer = 3,
    kReasonWithdrawal = 4,
    kReasonUpdate = 5,
    kReasonRemoval = 6,
    kReasonResult = 7,
    kReasonStatement = 8,
    kReasonTariff = 9,
    kReasonFullInfo = 10,
    kReasonShortInfo = 11,
    kReasonText = 12,
};
