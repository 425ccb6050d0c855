#pragma once

#include <QtGlobal>

#include <utility>

namespace qv {

// Whether a new value of an observable field is no change. Plain equality; a type whose values
// count as the same by another rule (URLs by their texts, say) gets an overload declared before
// the class that holds the field.
template <typename T>
bool sameFieldValue(const T &current, const T &value)
{
    return current == value;
}

} // namespace qv

// One observable field of a QObject, written in a public section of its class:
//     QV_OBSERVABLE(Type, getter, setter, changedSignal[, initial value])
// declares the private member m_<getter> (value-initialized unless an initial value is given),
// `const Type &getter() const` and `void setter(Type)`, which stores a value only when it differs
// from the held one (sameFieldValue) and then emits changedSignal(). Several fields may share
// one signal. QV_OBSERVABLE_PRIVATE_SET is the same with a private setter: a field that only
// the class itself changes.
#define QV_OBSERVABLE_FIELD(setterAccess, Type, getter, setter, changed, ...)                              \
public:                                                                                                    \
    const Type &getter() const { return m_##getter; }                                                      \
setterAccess:                                                                                              \
    void setter(Type value)                                                                                \
    {                                                                                                      \
        if (sameFieldValue(std::as_const(m_##getter), std::as_const(value)))                               \
            return;                                                                                        \
        m_##getter = std::move(value);                                                                     \
        Q_EMIT changed();                                                                                  \
    }                                                                                                      \
                                                                                                           \
private:                                                                                                   \
    Type m_##getter{__VA_ARGS__};                                                                          \
                                                                                                           \
public:

#define QV_OBSERVABLE(Type, getter, setter, changed, ...)                                                  \
    QV_OBSERVABLE_FIELD(public, Type, getter, setter, changed __VA_OPT__(, ) __VA_ARGS__)
#define QV_OBSERVABLE_PRIVATE_SET(Type, getter, setter, changed, ...)                                      \
    QV_OBSERVABLE_FIELD(private, Type, getter, setter, changed __VA_OPT__(, ) __VA_ARGS__)
