#include "RingStorage.h"

namespace varrow
{

RingStorage::~RingStorage() = default;

} // namespace varrow
