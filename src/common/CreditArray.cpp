/*
 * Holds one signed 64-bit amount per credit kind and does arithmetic, comparison and bet splitting
 * on them. The sum over the kinds is not stored: reading index CREDIT_ALL computes it through
 * Total(), and writing there throws. Sums and differences wrap around instead of overflowing.
 * Comparisons go kind by kind through Covers(), so two arrays can differ with neither covering the
 * other.
 */
#include "common/CreditArray.h"

#include <algorithm>
#include <limits>

namespace credit {

namespace {

constexpr int kKinds = 6;

// Wrap-around sums: unsigned overflow is defined, and the conversion back to
// int64_t is modular.
int64_t WrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrappingSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

}  // namespace

const CreditArray CreditArray::ZeroCredits;

CreditArray::CreditArray() : Base{} {}

CreditArray::CreditArray(CreditType type, int64_t val) : Base{} {
    // CREDIT_ALL puts val into each kind rather than sharing it out, so with six kinds a val of 5
    // gives a Total() of 30.
    if (type == CREDIT_ALL)
        fill(val);
    else
        at(type) = val;
}

CreditArray::CreditArray(const Base& values) : Base(values) {}

void CreditArray::CheckReadable(int64_t index) {
    if (index < 0 || index > CREDIT_ALL) throw CreditError("No such credit type");
}

void CreditArray::CheckWritable(int64_t index) {
    CheckReadable(index);
    if (index == CREDIT_ALL) throw CreditError("Cannot alter the sum of all credits!");
}

int64_t CreditArray::operator[](int index) const {
    CheckReadable(index);
    return index == CREDIT_ALL ? Total() : Base::operator[](index);
}

int64_t& CreditArray::operator[](int index) {
    CheckWritable(index);
    return Base::operator[](index);
}

// The cap keeps a huge unsigned value from becoming a negative int; the int overload then does the
// range check.
int64_t CreditArray::operator[](CreditType type) const { return (*this)[static_cast<int>(std::min<uint32_t>(type, 7))]; }

int64_t& CreditArray::operator[](CreditType type) { return (*this)[static_cast<int>(std::min<uint32_t>(type, 7))]; }

CreditArray& CreditArray::operator+=(const CreditArray& rhs) {
    for (int i = 0; i < kKinds; ++i) data()[i] = WrappingAdd(data()[i], rhs.data()[i]);
    return *this;
}

CreditArray& CreditArray::operator-=(const CreditArray& rhs) {
    for (int i = 0; i < kKinds; ++i) data()[i] = WrappingSub(data()[i], rhs.data()[i]);
    return *this;
}

CreditArray CreditArray::operator-() const { return ZeroCredits - *this; }

CreditArray operator+(const CreditArray& lhs, const CreditArray& rhs) {
    CreditArray sum(lhs);
    return sum += rhs;
}

CreditArray operator-(const CreditArray& lhs, const CreditArray& rhs) {
    CreditArray difference(lhs);
    return difference -= rhs;
}

void CreditArray::Clear() { fill(0); }
void CreditArray::ClearMin() { fill(-1); }
void CreditArray::ClearMax() { fill(std::numeric_limits<int64_t>::max()); }

void CreditArray::ZeroOutNegative() {
    for (int64_t& amount : *this) amount = std::max<int64_t>(amount, 0);
}

int64_t CreditArray::Total() const {
    int64_t total = 0;
    // Wraps like the additions: six amounts of INT64_MAX give -6.
    for (int64_t amount : *this) total = WrappingAdd(total, amount);
    return total;
}

bool CreditArray::operator==(const CreditArray& other) const {
    return std::equal(begin(), end(), other.begin());
}

bool CreditArray::operator!=(const CreditArray& other) const { return !(*this == other); }

bool CreditArray::Covers(const CreditArray& expense) const {
    for (int i = 0; i < kKinds; ++i)
        if (data()[i] < expense.data()[i]) return false;
    return true;
}

bool CreditArray::operator>=(const CreditArray& other) const { return Covers(other); }
bool CreditArray::operator<=(const CreditArray& other) const { return other.Covers(*this); }
// Only a partial order: {1, 0, ...} and {0, 1, ...} are neither <, > nor == each other, so !(a <
// b) does not mean a >= b.
bool CreditArray::operator<(const CreditArray& other) const { return *this <= other && Total() < other.Total(); }
bool CreditArray::operator>(const CreditArray& other) const { return *this >= other && Total() > other.Total(); }

// Single zero amounts are accepted, so {3, 0, ...} passes. orZero decides only whether an all-zero
// array passes too.
bool CreditArray::IsStrictlyPositive(bool orZero) const {
    return std::all_of(begin(), end(), [](int64_t a) { return a >= 0; }) && (orZero || Total() > 0);
}

bool CreditArray::IsStrictlyNegative(bool orZero) const {
    return std::all_of(begin(), end(), [](int64_t a) { return a <= 0; }) && (orZero || Total() < 0);
}

// Differs from IsZero(): {5, -5, 0, ...} sums to zero but is not empty.
bool CreditArray::IsEmpty() const { return *this == ZeroCredits; }
bool CreditArray::IsZero() const { return Total() == 0; }

// Draws in the loop's order without changing this array. For a bet of 100 with 30 restricted, -5
// non-restricted and 200 cashable it returns 30, 0 and 70. When those kinds hold too little, the
// result sums to less than bet, so the caller has to compare.
CreditArray CreditArray::MakeBet(uint64_t bet) const {
    CreditArray drawn;
    if (bet == 0) return drawn;
    constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();
    const int64_t wanted = static_cast<int64_t>(std::min(bet, kLargest));
    int64_t taken = 0;  // never above wanted, so wanted - taken cannot overflow
    bool first = true;
    for (CreditType kind : {CREDIT_RESTRICTED, CREDIT_NON_RESTRICTED, CREDIT_CASHABLE}) {
        if (!first && taken >= wanted) break;
        first = false;
        const int64_t amount = std::clamp<int64_t>(data()[kind], 0, wanted - taken);
        drawn.data()[kind] = amount;
        taken += amount;
    }
    return drawn;
}

}  // namespace credit
