#pragma once

#include <utility>

namespace qv {

// Stores `value` in `member` unless they are already equal; true when the member changed. Setters
// use it to announce a property only when its value really changes.
template <typename T, typename U>
bool assignIfChanged(T &member, U &&value)
{
    if (value == member)
        return false;
    member = std::forward<U>(value);
    return true;
}

} // namespace qv
