#include "error.h"

#include "utf.h"

namespace deriveriz {

Error::Error(std::u16string message)
    : std::runtime_error(U8(message)), message_(std::move(message)) {}

void ThrowIndexError(long long index) {
    throw Error(U16("List index out of bounds (" + std::to_string(index) + ")"));
}

}  // namespace deriveriz
