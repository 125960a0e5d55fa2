// Orders and cars as a Russian dispatch service would have them: streets,
// houses, entrances, phones, prices rounded to ten roubles.
#pragma once

#include <string>
#include <vector>

#include "RobotPolicy.h"
#include "VeltoClient.h"

namespace velto::robot {

struct OrderPlan {
    std::vector<int> cities;       // pick-up and destination are drawn from these
    std::vector<int> carrierTypes; // ids of the exchange's vehicle types
    int priceMin = 150;
    int priceMax = 1500;
    int ttlSec = 0;
};

OrderRequest MakeOrder(TRobotPolicy& policy, const OrderPlan& plan, int uniKey);

struct CarPlan {
    std::string description;
    std::string govNumber;
    int callNumber = 0;
    int toCarMin = 0;
};

CarPlan MakeCar(TRobotPolicy& policy);

} // namespace velto::robot
