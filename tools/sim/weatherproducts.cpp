// The ground station's graphical products; none are sent yet.
#include "weatherproducts.h"

namespace sim {

std::vector<FisbProduct> weatherProducts(uint64_t, qint64, double, double, const QDateTime&) {
    return {};
}

} // namespace sim
