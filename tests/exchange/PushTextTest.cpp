// The push writer writes exactly what the message tree gives through WriteJson.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exchange/Envelope.h"
#include "wire/JsonText.h"

namespace {

// The reference for the comparison: envelope and order fields go into one tree, which is then
// written as a whole.
std::string ThroughTree(int reason, const Order& order, int receiver, OrderKeys keys)
{
    Json::Value message = PushEnvelope(reason, order.id);
    AddOrderFields(message, order, receiver, keys);
    return WriteJson(message);
}

// The base the special orders below are copied from. Fields not named here keep the defaults of
// Order.
Order Typical()
{
    Order o;
    o.id = 4711;
    o.StreetFrom = "ул. Ленина, 1";
    o.StreetTo = "ул. Мира, 5";
    o.CityIdFrom = 2;
    o.CityIdTo = 3;
    o.Price = 250.5f;
    o.UniKey = 99;
    o.StatusId = 1;
    o.ClientPhone = "+79001234567";
    o.WriteTime = 1765000000;
    o.Publisher = 11;
    o.CarrierType = 1;
    o.LatitudeFrom = 56.8587f;
    o.LongitudeFrom = 35.9176f;
    o.Comment = "подъезд 2";
    return o;
}

std::vector<Order> Orders()
{
    std::vector<Order> orders;
    orders.push_back(Typical());

    // A taken order fills the acceptance and vehicle fields, and the quotes inside the description
    // have to be escaped.
    Order taken = Typical();
    taken.OrderState = kOrderTaken;
    taken.Acceptor = 12;
    taken.AcceptTime = 1765000100;
    taken.ServiceComission = 30.0f;
    taken.PublisherComission = 7.25f;
    taken.CarDescription = "Лада \"Веста\", белая";
    taken.CarGovNumber = "А123ВС69";
    taken.CarCallNumber = 17;
    taken.SetCarInfoTime = 1765000200;
    taken.ToCarMin = 8;
    orders.push_back(taken);

    // Texts that need escapes, odd numbers, times outside 32 bits.
    Order odd = Typical();
    odd.id = -1;
    // The zero byte is added as a char because a literal would end there; a writer that treats the
    // text as a C string would lose "after". The space behind \x01 ends the hex escape.
    odd.StreetFrom = std::string("tab\there \"quoted\" back\\slash \x01 line\nend\r") + '\0' + "after";
    odd.AdditionalTo = "\x7f\xc3\xa9";
    odd.Comment = "";
    // 0.1f is not exactly 0.1: widened to double it is about 0.1000000015, so the two writers must
    // agree on how a float becomes digits.
    odd.Price = 0.1f;
    odd.LatitudeTo = -0.0f;
    odd.LongitudeTo = 1e20f;
    // JSON has no form for infinity or NaN, so what counts here is that both writers put the same
    // thing in their place.
    odd.ServiceComission = std::numeric_limits<float>::infinity();
    odd.PublisherComission = std::nanf("");
    // This is 4294967301; a writer that narrowed the time to 32 bits would give 5.
    odd.PreliminaryTime = (int64_t{1} << 32) + 5;
    odd.WriteTime = -1;
    odd.UniKey = std::numeric_limits<int>::min();
    odd.TimeToLiveSec = std::numeric_limits<int>::max();
    // With both ids 0, the receiver 0 equals publisher and acceptor at once, the case where
    // "nobody" could be taken for a party to the order.
    odd.Acceptor = 0;
    odd.Publisher = 0;
    orders.push_back(odd);

    // Random values in every field, so that no key is written from the wrong one.
    std::mt19937 random(20261216);
    // The fixed seed gives the same orders in every run, so a failure can be repeated. The cast
    // yields both signs: a draw of 3000000000 becomes -1294967296.
    auto number = [&] { return static_cast<int>(random()); };
    auto real = [&] { return static_cast<float>(number()) / 1000.0f; };
    for (int i = 0; i < 20; ++i) {
        Order r;
        r.id = number();
        r.StreetFrom = "s" + std::to_string(number());
        r.AdditionalFrom = std::to_string(i);
        r.LatitudeFrom = real();
        r.LongitudeFrom = real();
        r.StreetTo = "t";
        r.AdditionalTo = "a";
        r.LatitudeTo = real();
        r.LongitudeTo = real();
        r.CarrierType = number();
        r.Price = real();
        r.CityIdFrom = number();
        r.CityIdTo = number();
        r.UniKey = number();
        r.StatusId = number();
        // Runs through the states 0 to 4, four orders each.
        r.OrderState = i % 5;
        r.ClientPhone = std::to_string(number());
        r.PhoneId = number();
        r.PreliminaryTime = number();
        r.WriteTime = number();
        r.Publisher = i;
        // Every third order has no acceptor (-1); the others have the publisher's id plus one, so
        // i = 4 gives publisher 4 and acceptor 5 and the two never coincide.
        r.Acceptor = i % 3 ? i + 1 : -1;
        r.ServiceComission = real();
        r.PublisherComission = real();
        r.Time0Km1Fixed2 = number();
        r.AcceptTime = number();
        r.Comment = "c";
        r.CarDescription = "d";
        r.CarGovNumber = "g";
        r.CarCallNumber = number();
        r.TimeToLiveSec = number();
        r.ToCarMin = number();
        r.SetCarInfoTime = number();
        orders.push_back(r);
    }
    return orders;
}

// 23 orders, four receivers, four reasons and two key sets make 736 comparisons. ASSERT stops at
// the first difference, and its message names the order, receiver and reason.
TEST(OrderPushText, IsWhatTheTreeWritesForEveryReceiverReasonAndKeySet)
{
    for (const Order& order : Orders()) {
        // The publisher, the acceptor, somebody else, and nobody.
        for (int receiver : {order.Publisher, order.Acceptor, 555, 0}) {
            for (int reason : {kReasonOffer, kReasonWithdrawal, kReasonUpdate, kReasonRemoval}) {
                for (OrderKeys keys : {OrderKeys::Full, OrderKeys::Short}) {
                    ASSERT_EQ(OrderPushText(reason, order, receiver, keys), ThroughTree(reason, order, receiver, keys))
                        << "order " << order.id << ", receiver " << receiver << ", reason " << reason;
                }
            }
        }
    }
}

// What a receiver may see, pinned: the acceptor sees a taken order as state 1
// and the customer's phone, anybody else state 3 and no phone.
TEST(OrderPushText, ShowsTheAcceptorItsOwnViewOnly)
{
    // Comparing the two writers cannot show a rule that both get wrong, so here the text is
    // written out by hand. The prices are exact in binary (250.5, 7.25), which keeps their digits
    // beyond doubt.
    Order o;
    o.id = 7;
    o.OrderState = kOrderTaken;
    o.Acceptor = 12;
    o.Publisher = 11;
    o.ClientPhone = "+7900";
    o.Price = 250.5f;
    o.AcceptTime = 1765000100;
    o.ServiceComission = 30;
    o.PublisherComission = 7.25f;
    o.CarGovNumber = "A1";
    o.StatusId = 1;
    // The expected text is cut around ClientPhone, which differs between the two receivers. Keys
    // stand in byte order, capitals before small letters, which is why "reason" comes last.
    const std::string common = R"("AcceptTime":1765000100,"Acceptor":12,"CarCallNumber":0,"CarDescription":"",)"
                               R"("CarGovNumber":"A1",)";
    const std::string envelope = R"("CommandCode":0,"CommandId":0,"ErrorString":"Ok","Num":0,"OperationStatus":0,)"
                                 R"("OrderId":7,"PhoneId":0,"Price":250.5,"PublisherComission":7.25,)"
                                 R"("ServiceComission":30.0,"StatusId":1,)";
    EXPECT_EQ(OrderPushText(kReasonUpdate, o, 12, OrderKeys::Short),
              "{" + common + R"("ClientPhone":"+7900",)" + envelope + R"("VeltoOrderState":1,"reason":5})");
    // 555 is neither publisher nor acceptor: the phone key stays but is empty, and the state is 3
    // instead of 1.
    EXPECT_EQ(OrderPushText(kReasonUpdate, o, 555, OrderKeys::Short),
              "{" + common + R"("ClientPhone":"",)" + envelope + R"("VeltoOrderState":3,"reason":5})");
}

} // namespace
