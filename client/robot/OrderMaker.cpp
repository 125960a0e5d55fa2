/*
 * Makes up the orders the robot publishes and the cars it names for orders it has taken. Both
 * builders draw each random value from the caller's policy and keep no state of their own. The
 * order plan sets the cities, vehicle types, price range and lifetime, and empty lists fall back
 * to fixed values.
 */
#include "OrderMaker.h"

#include <array>
#include <cstdio>

namespace velto::robot {
namespace {

constexpr std::array<const char*, 16> kStreets = {
    "ул. Ленина",       "ул. Гагарина", "пр. Мира",          "ул. Советская", "ул. Садовая",  "ул. Пушкина",
    "Тверская ул.",     "ул. Победы",   "Комсомольский пр.", "ул. Чехова",    "Школьная ул.", "ул. Мичурина",
    "Первомайская ул.", "наб. Волги",   "ул. Кирова",        "Вокзальная пл."};
// The empty text fills two of the eight slots, so some orders carry no comment.
constexpr std::array<const char*, 8> kComments = {"",
                                                  "",
                                                  "с детским креслом",
                                                  "багаж: два чемодана",
                                                  "не курить",
                                                  "позвонить за 5 минут",
                                                  "встреча с табличкой",
                                                  "оплата картой"};
constexpr std::array<const char*, 8> kCars = {"Лада Веста, белая",       "Киа Рио, серая",
                                              "Хёндэ Солярис, жёлтая",   "Шкода Октавия, чёрная",
                                              "Фольксваген Поло, синяя", "Рено Логан, белая",
                                              "Тойота Камри, чёрная",    "Лада Ларгус, серая"};
// Letters of a Russian number plate (those that look alike in Latin).
constexpr std::array<const char*, 12> kPlateLetters = {"А", "В", "Е", "К", "М", "Н", "О", "Р", "С", "Т", "У", "Х"};

template <size_t N> const char* Pick(TRobotPolicy& policy, const std::array<const char*, N>& items)
{
    // The policy's upper bound is itself a possible result, hence N - 1: 16 streets give the
    // indexes 0 to 15.
    return items[static_cast<size_t>(policy.Between(0, static_cast<int>(N) - 1))];
}

std::string Address(TRobotPolicy& policy)
{
    return std::string(Pick(policy, kStreets)) + ", " + std::to_string(policy.Between(1, 120));
}

std::string Phone(TRobotPolicy& policy)
{
    // Zero padding keeps the length fixed: 5 and 42 give +79050000042, 12 characters plus the
    // terminator.
    char buf[24];
    std::snprintf(buf, sizeof buf, "+79%02d%07d", policy.Between(0, 99), policy.Between(0, 9999999));
    return buf;
}

} // namespace

OrderRequest MakeOrder(TRobotPolicy& policy, const OrderPlan& plan, int uniKey)
{
    OrderRequest o;
    // Without cities this yields -1, which the exchange reads as the publisher's first city. The
    // second draw for the destination may hit the pick-up city again, so more than 80% of rides
    // can stay in town.
    auto city = [&] { return plan.cities.empty() ? -1 : plan.cities[policy.Between(0, int(plan.cities.size()) - 1)]; };
    o.CityIdFrom = city();
    // Most rides stay in town.
    o.CityIdTo = policy.Chance(0.8) ? o.CityIdFrom : city();
    o.StreetFrom = Address(policy);
    o.AdditionalFrom = policy.Chance(0.5) ? "подъезд " + std::to_string(policy.Between(1, 8)) : "";
    o.StreetTo = Address(policy);
    o.CarrierType = plan.carrierTypes.empty() ? 1
                                              : plan.carrierTypes[policy.Between(0, int(plan.carrierTypes.size()) - 1)];
    // Drawn in tens and scaled back: 150 to 1500 becomes 15 to 150, so a draw of 37 costs 370.
    o.Price = policy.Between(plan.priceMin / 10, plan.priceMax / 10) * 10;
    o.UniKey = uniKey;
    o.ClientPhone = Phone(policy);
    o.StatusId = -1;
    o.Time0Km1Fixed2 = policy.Between(0, 2);
    o.Comment = Pick(policy, kComments);
    // Somewhere in central Russia; the exchange only passes them on.
    o.LatitudeFrom = 55.0 + policy.Between(0, 20000) / 10000.0;
    // Dividing by 10000.0 keeps the fraction: a draw of 12345 gives 37.2345.
    o.LongitudeFrom = 36.0 + policy.Between(0, 20000) / 10000.0;
    o.LatitudeTo = 55.0 + policy.Between(0, 20000) / 10000.0;
    o.LongitudeTo = 36.0 + policy.Between(0, 20000) / 10000.0;
    // Otherwise the request keeps its own default lifetime.
    if (plan.ttlSec > 0)
        o.TimeToLiveSec = plan.ttlSec;
    return o;
}

CarPlan MakeCar(TRobotPolicy& policy)
{
    CarPlan c;
    c.description = Pick(policy, kCars);
    char digits[8];
    // Padded to three digits, so 7 becomes 007.
    std::snprintf(digits, sizeof digits, "%03d", policy.Between(1, 999));
    c.govNumber = std::string(Pick(policy, kPlateLetters)) + digits + Pick(policy, kPlateLetters) +
                  Pick(policy, kPlateLetters) + std::to_string(policy.Between(0, 1) ? 77 : 69);
    c.callNumber = policy.Between(1, 999);
    c.toCarMin = policy.Between(3, 15);
    return c;
}

} // namespace velto::robot
