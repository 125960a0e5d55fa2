// The robot's decisions and judgements, without a server: seeded chances and
// delays, the back-off, the orders it makes, how it reads replies and options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "OrderMaker.h"
#include "RobotLog.h"
#include "RobotOptions.h"
#include "RobotPolicy.h"
#include "RobotReplies.h"
#include "wire/JsonText.h"

using namespace velto::robot;

namespace {

// Draws n offer decisions in sequence from a new policy with default options, so the seed is the
// only thing that differs between calls.
std::vector<bool> Decisions(uint64_t seed, int n)
{
    RobotOptions o;
    TRobotPolicy p(o, seed);
    std::vector<bool> out;
    for (int i = 0; i < n; ++i)
        out.push_back(p.TakeOffer());
    return out;
}

Json::Value Parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(ParseJson(text, v)) << text;
    return v;
}

} // namespace

TEST(RobotPolicy, TheSameSeedDecidesTheSame)
{
    // Over 200 decisions two different seeds agreeing throughout by chance is practically
    // impossible.
    EXPECT_EQ(Decisions(42, 200), Decisions(42, 200));
    EXPECT_NE(Decisions(42, 200), Decisions(43, 200));
}

TEST(RobotPolicy, SharesHoldOverManyDecisions)
{
    for (double share : {0.0, 0.1, 0.3, 0.7, 1.0}) {
        RobotOptions o;
        // The three shares get the same value so that one loop can check them all, though each is
        // counted separately.
        o.takeShare = o.giveBackShare = o.refuseShare = share;
        TRobotPolicy p(o, 7);
        const int n = 20000;
        int take = 0, give = 0, refuse = 0;
        for (int i = 0; i < n; ++i) {
            take += p.TakeOffer();
            give += p.GiveBack();
            refuse += p.RefuseOwn();
        }
        // Shares 0 and 1 must hold exactly, as never and always. In between, 0.015 of 20000 draws
        // allows 300 either way: a share of 0.1 may give 1700 to 2300. The standard error for
        // independent draws is at most about 0.0035, and the fixed seed makes the outcome
        // repeatable.
        for (int count : {take, give, refuse}) {
            if (share == 0.0 || share == 1.0)
                EXPECT_EQ(count, share * n) << share;
            else
                EXPECT_NEAR(count / double(n), share, 0.015) << share;
        }
    }
}

TEST(RobotPolicy, DelaysStayInTheirRanges)
{
    RobotOptions o;
    // Both ends belong to the range, and equal ends give a constant delay.
    o.takeDelay = {200, 800};
    o.carDelay = {1500, 1500};
    TRobotPolicy p(o, 3);
    // Each starts at the opposite end of the range, so that the draws have to move it.
    int low = 800, high = 200;
    for (int i = 0; i < 5000; ++i) {
        int d = p.TakeDelayMs();
        ASSERT_GE(d, 200);
        ASSERT_LE(d, 800);
        low = std::min(low, d);
        high = std::max(high, d);
        ASSERT_EQ(p.CarDelayMs(), 1500);
    }
    // Staying inside the range is not enough: in 5000 draws both ends must be approached to within
    // 20 ms, which a delay stuck near the middle would fail.
    EXPECT_LT(low, 220);
    EXPECT_GT(high, 780);
}

TEST(RobotPolicy, PublicationsComeAtTheRateWithoutBurstsOrSilences)
{
    RobotOptions o;
    o.ratePerMinute = 0;
    // A rate of 0 means no publications at all. It is reported as -1, which cannot be taken for a
    // wait of zero.
    EXPECT_EQ(TRobotPolicy(o, 1).NextPublishMs(), -1);
    o.ratePerMinute = 60; // one a second
    TRobotPolicy p(o, 1);
    long sum = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        int ms = p.NextPublishMs();
        // The limits are a tenth of the mean wait and five times it. The lower one prevents
        // bursts, the upper one long silences.
        ASSERT_GE(ms, 100);
        ASSERT_LE(ms, 5000);
        sum += ms;
    }
    // 60 orders a minute make a mean of 1000 ms, and the average may be off by 60 ms, so keeping
    // waits within limits must not noticeably change the rate.
    EXPECT_NEAR(sum / double(n), 1000, 60);
}

TEST(RobotPolicy, BackoffDoublesToItsCapSpreadsAndResets)
{
    RobotOptions o;
    TRobotPolicy p(o, 5);
    TBackoff b(500, 4000);
    // The second round must begin at 500 again, which shows that Reset() undoes the doubling.
    for (int round = 0; round < 2; ++round) {
        // The nominal wait doubles from 500 and stays at 4000. The spread only shortens it, by a
        // quarter at most: nominal 1000 gives 750 to 1000, and 4000 gives 3000 to 4000, so the cap
        // is never exceeded.
        for (int nominal : {500, 1000, 2000, 4000, 4000, 4000}) {
            int wait = b.Next(p);
            EXPECT_LE(wait, nominal);
            EXPECT_GE(wait, nominal - nominal / 4);
        }
        b.Reset();
    }
    // The spread differs between robots, so that they do not return together.
    TRobotPolicy q(o, 6);
    // With start and cap both 1000 the nominal wait is constant, so any difference comes from the
    // random spread. Waits lie between 750 and 1000, where a few of the 50 pairs may agree by
    // chance.
    TBackoff c(1000, 1000), d(1000, 1000);
    int same = 0;
    for (int i = 0; i < 50; ++i)
        same += c.Next(p) == d.Next(q);
    EXPECT_LT(same, 10);
}

TEST(RobotOrders, LookRealAndFollowThePlan)
{
    RobotOptions o;
    // Both policies share a seed and stay in step only while each makes the same draws. An extra
    // draw from p inside the loop would break the comparison at its end.
    TRobotPolicy p(o, 11), again(o, 11);
    // In order: the cities, the carrier types, the lowest and highest price, and the lifetime in
    // seconds, as the checks below read them.
    OrderPlan plan{{1, 2}, {1, 3}, 150, 1500, 90};
    for (int i = 0; i < 500; ++i) {
        velto::OrderRequest r = MakeOrder(p, plan, 1000 + i);
        SCOPED_TRACE(r.ToJson().toStyledString());
        EXPECT_TRUE(r.CityIdFrom == 1 || r.CityIdFrom == 2);
        EXPECT_TRUE(r.CityIdTo == 1 || r.CityIdTo == 2);
        EXPECT_TRUE(r.CarrierType == 1 || r.CarrierType == 3);
        EXPECT_GE(r.Price, 150);
        EXPECT_LE(r.Price, 1500);
        // Prices are whole tens, and the rounding must not push them outside 150 to 1500.
        EXPECT_EQ(static_cast<int>(r.Price) % 10, 0);
        EXPECT_EQ(r.UniKey, 1000 + i);
        EXPECT_FALSE(r.StreetFrom.empty());
        // "+79" and nine more digits make 12 characters.
        ASSERT_EQ(r.ClientPhone.size(), 12u);
        EXPECT_EQ(r.ClientPhone.rfind("+79", 0), 0u);
        EXPECT_EQ(r.ClientPhone.find_first_not_of("+0123456789"), std::string::npos);
        EXPECT_EQ(r.TimeToLiveSec, 90);
        // TimeToLiveSec is read only after all four coordinates.
        EXPECT_TRUE(r.LatitudeFrom && r.LongitudeFrom && r.LatitudeTo && r.LongitudeTo);
        // Comparing the whole JSON covers fields not checked singly, so an order can be reproduced
        // from seed, plan and key alone.
        EXPECT_EQ(r.ToJson(), MakeOrder(again, plan, 1000 + i).ToJson());
    }
    CarPlan car = MakeCar(p);
    EXPECT_FALSE(car.description.empty());
    EXPECT_GE(car.toCarMin, 3);
}

TEST(RobotReplies, KnownRefusalsAreExplainedAndTheRestIsNot)
{
    struct Case {
        Command sent;
        const char* reply;
        Verdict verdict;
    };
    // The verdict depends on the command sent and on the reply's reason, command code, text and
    // status together. The time-out text with status 1 means TryLater, but with -11 it is
    // Unexplained; likewise "Ok" with a failing status, or a code belonging to another command, is
    // not accepted as done.
    const Case cases[] = {
        {Command::PublishOrder,
         R"({"reason":7,"CommandCode":1,"CommandId":3,"Num":5,"ErrorString":"Ok","OperationStatus":0})", Verdict::Done},
        {Command::PublishOrder,
         R"({"reason":7,"CommandCode":1,"Num":5,"ErrorString":"не могу записать заказ в БД","OperationStatus":-10})",
         Verdict::Refused},
        // The robot never sends an order without a phone: the exchange and it disagree.
        {Command::PublishOrder,
         R"({"reason":7,"CommandCode":1,"Num":5,"ErrorString":"не введено поле номера телефона","OperationStatus":-10})",
         Verdict::Unexplained},
        {Command::AcceptOrder,
         R"({"reason":7,"CommandCode":3,"Num":5,"ErrorString":"Не удалось найти заказ среди свободных","OperationStatus":-11})",
         Verdict::Refused},
        {Command::AcceptOrder,
         R"({"reason":7,"CommandCode":3,"Num":5,"ErrorString":"Установлен тайм-аут для приёма заказов данного публикатора","OperationStatus":1})",
         Verdict::TryLater},
        {Command::AcceptOrder,
         R"({"reason":7,"CommandCode":3,"Num":5,"ErrorString":"Установлен тайм-аут для приёма заказов данного публикатора","OperationStatus":-11})",
         Verdict::Unexplained},
        {Command::AcceptOrder, R"({"reason":7,"CommandCode":3,"Num":5,"ErrorString":"Ok","OperationStatus":-11})",
         Verdict::Unexplained},
        {Command::AcceptOrder,
         R"({"reason":7,"CommandCode":3,"Num":5,"ErrorString":"что-то новое","OperationStatus":-11})",
         Verdict::Unexplained},
        {Command::AcceptOrder, R"({"reason":7,"CommandCode":3,"Num":5,"ErrorString":"Failed","OperationStatus":0})",
         Verdict::Unexplained},
        {Command::AcceptOrder, R"({"reason":5,"CommandCode":3,"Num":5,"ErrorString":"Ok","OperationStatus":0})",
         Verdict::Unexplained},
        {Command::AcceptOrder, R"({"reason":7,"CommandCode":4,"Num":5,"ErrorString":"Ok","OperationStatus":0})",
         Verdict::Unexplained},
        {Command::ForceReturnOrder,
         R"({"reason":7,"CommandCode":7,"Num":5,"ErrorString":"Состояние заказа не позволяет его вернуть","OperationStatus":-11})",
         Verdict::Refused},
        // The refusal of a customer answers with the recall's code.
        {Command::RefuseOrder, R"({"reason":7,"CommandCode":6,"Num":5,"ErrorString":"Ok","OperationStatus":0})",
         Verdict::Done},
        {Command::RefuseOrder, R"({"reason":7,"CommandCode":14,"Num":5,"ErrorString":"Ok","OperationStatus":0})",
         Verdict::Unexplained},
        {Command::AddCarDescription,
         R"({"reason":7,"CommandCode":8,"Num":5,"ErrorString":"Ошибка добавления описания ТС","OperationStatus":-1})",
         Verdict::Refused},
        {Command::SendTextMessage, R"({"reason":7,"CommandCode":13,"Num":-1,"ErrorString":"Ok","OperationStatus":0})",
         Verdict::Done},
        {Command::SendTextMessage,
         R"({"reason":7,"CommandCode":13,"Num":-1,"ErrorString":"Non autentif","OperationStatus":-7})",
         Verdict::Unexplained},
        {Command::SetOrderNotifyMode, R"({"reason":7,"CommandCode":10,"Num":0,"ErrorString":"Ok","OperationStatus":0})",
         Verdict::Done},
        {Command::SetOrderNotifyMode, R"("not an object")", Verdict::Unexplained},
    };
    // The last case is valid JSON but a string, so Parse succeeds and JudgeReply itself has to
    // cope with a reply that has no members.
    for (const Case& c : cases)
        EXPECT_EQ(JudgeReply(c.sent, Parse(c.reply)).verdict, c.verdict) << c.reply;
}

TEST(RobotOptionsTest, ReadsEveryKindAndRefusesMistakes)
{
    // The variable must stay set through the list of mistakes below; otherwise each of those calls
    // could fail for want of a password instead of for its own mistake.
    setenv("VELTO_PASSWORD", "from-env", 1);
    {
        // Covers each form of value: a list, a fraction, a range, and a flag without a value.
        // "3000" for --ride-time is a range given as one number, so min and max both become 3000.
        const char* argv[] = {"velto-robot", "--login",      "taxi1", "--cities",     "1,4",        "--rate",
                              "12.5",        "--take-share", "0.25",  "--take-delay", "100-900",    "--ride-time",
                              "3000",        "--seed",       "99",    "--tls",        "--duration", "30"};
        RobotOptions o;
        std::string out;
        ASSERT_EQ(ParseRobotOptions(std::size(argv), const_cast<char**>(argv), o, out), 0) << out;
        EXPECT_EQ(o.password, "from-env");
        EXPECT_EQ(o.cities, (std::vector<int>{1, 4}));
        EXPECT_EQ(o.ratePerMinute, 12.5);
        EXPECT_EQ(o.takeShare, 0.25);
        EXPECT_EQ(o.takeDelay.min, 100);
        EXPECT_EQ(o.takeDelay.max, 900);
        EXPECT_EQ(o.rideTime.min, 3000);
        EXPECT_EQ(o.rideTime.max, 3000);
        EXPECT_TRUE(o.seedGiven);
        EXPECT_EQ(o.seed, 99u);
        EXPECT_TRUE(o.tls);
        EXPECT_EQ(o.durationSec, 30);
    }
    // Each entry holds one mistake: a share above 1, a reversed range, an empty list item, a port
    // above 65535, a missing value. The two prices are valid singly and wrong only together, so
    // they can be judged only once both are known.
    const std::vector<std::vector<const char*>> wrong = {
        {"--take-share", "1.5"},
        {"--take-share", "x"},
        {"--take-delay", "900-100"},
        {"--take-delay", "-5"},
        {"--cities", "1,,2"},
        {"--cities", "a"},
        {"--port", "70000"},
        {"--rate", "-1"},
        {"--seed", "-3"},
        {"--bogus"},
        {"--duration"},
        {"--price-min", "900", "--price-max", "100"},
    };
    for (const auto& extra : wrong) {
        std::vector<const char*> argv = {"velto-robot", "--login", "taxi1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // New options for each entry, so nothing set by an earlier failed call carries over.
        RobotOptions o;
        std::string out;
        EXPECT_EQ(ParseRobotOptions(static_cast<int>(argv.size()), const_cast<char**>(argv.data()), o, out), -1)
            << extra[0];
        EXPECT_FALSE(out.empty());
    }
    // From here on the password is really absent, which the next call needs.
    unsetenv("VELTO_PASSWORD");
    const char* noPassword[] = {"velto-robot", "--login", "taxi1"};
    RobotOptions o;
    std::string out;
    EXPECT_EQ(ParseRobotOptions(3, const_cast<char**>(noPassword), o, out), -1);
    EXPECT_EQ(out, "no password: set VELTO_PASSWORD or --password");
    const char* help[] = {"velto-robot", "--help"};
    // The three results are 0 for options ready to use, 1 for help text in out, and -1 for an
    // error message in out. Help is answered even without login and password.
    EXPECT_EQ(ParseRobotOptions(2, const_cast<char**>(help), o, out), 1);
    EXPECT_NE(out.find("--giveback-share P"), std::string::npos);
    EXPECT_NE(out.find("[0.3]"), std::string::npos) << "defaults are shown";
}

TEST(RobotLogTest, TextsBecomeOneLineCutOnACharacter)
{
    EXPECT_EQ(OneLine("a\nb\tc"), "a b c");
    // The limit counts bytes: two letters take 4, a third would reach 6, so the cut falls at 4 and
    // no letter is split. The dots come on top of the limit, making 7 bytes in all.
    std::string cut = OneLine("ёёёёё", 5); // 2 bytes each
    EXPECT_EQ(cut, "ёё...");
}

// The manual page lists every option --help lists.
TEST(RobotOptionsTest, TheManualPageHasEveryOption)
{
    std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/debian/velto-robot.1");
    ASSERT_TRUE(in);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream help(RobotHelpText());
    int options = 0;
    for (std::string line; std::getline(help, line);) {
        // Option lines start with two spaces and two dashes; headings and continued explanations
        // are passed over.
        if (line.rfind("  --", 0) != 0)
            continue;
        // The name runs from the third character to the next space, so "  --giveback-share P"
        // gives "--giveback-share".
        std::string name = line.substr(2, line.find(' ', 2) - 2);
        std::string escaped;
        // Manual page source writes a hyphen as \-, so --tls is looked for as \-\-tls.
        for (char c : name)
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        // Accepts three forms: bold with an argument after it, bold alone on its line, and
        // following a quote mark. The character required after the name keeps an option from being
        // found as the beginning of a longer one.
        const bool listed = page.find(".BI " + escaped + " ") != std::string::npos ||
                            page.find(".B " + escaped + "\n") != std::string::npos ||
                            page.find("\" " + escaped + " ") != std::string::npos;
        EXPECT_TRUE(listed) << name;
        ++options;
    }
    // Without this count the test would pass with nothing checked if the layout of the help text
    // changed.
    EXPECT_GT(options, 20);
}
