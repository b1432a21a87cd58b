#pragma once
// A credit balance kept per kind of credit, with element-wise arithmetic,
// a partial order and the rule by which a bet is drawn from the kinds.
//
// Sums are taken in unsigned 64-bit arithmetic and converted back, so an
// overflow wraps around instead of being undefined; nothing checks for it.
// A plain value type: not shared between threads by itself.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace credit {

enum CreditType : uint32_t {
    CREDIT_NON_RESTRICTED = 0,
    CREDIT_RESTRICTED = 1,
    CREDIT_CASHABLE = 2,
    CREDIT_FICHAS = 3,
    CREDIT_RESERVA = 4,
    CREDIT_BANCO = 5,
    CREDIT_ALL = 6,  // not stored: the sum of the six kinds
};

class CreditError : public std::runtime_error {
public:
    explicit CreditError(const std::string& message) : std::runtime_error(message) {}
};

class CreditArray : public std::array<int64_t, 6> {
public:
    using Base = std::array<int64_t, 6>;

    // All six amounts 0.
    static const CreditArray ZeroCredits;

    CreditArray();
    // All 0, then type's amount := val; CREDIT_ALL sets each of the six to
    // val. A type above CREDIT_ALL throws std::out_of_range.
    CreditArray(CreditType type, int64_t val);
    CreditArray(const Base& values);

    // Reading: 0 to 5 the amount, 6 the total; anything else throws
    // CreditError "No such credit type". Writing 6 throws "Cannot alter the
    // sum of all credits!". A non-const array picks the writable form even
    // when it is only read, so read the total through a const reference.
    int64_t operator[](int index) const;
    int64_t& operator[](int index);
    int64_t operator[](CreditType type) const;
    int64_t& operator[](CreditType type);

    CreditArray& operator+=(const CreditArray& rhs);
    CreditArray& operator-=(const CreditArray& rhs);
    CreditArray operator-() const;

    void Clear();            // all 0
    void ClearMin();         // all -1
    void ClearMax();         // all INT64_MAX
    void ZeroOutNegative();  // every negative amount := 0

    int64_t Total() const;

    bool operator==(const CreditArray& other) const;
    bool operator!=(const CreditArray& other) const;
    // Every amount at least the same kind's amount of expense.
    bool Covers(const CreditArray& expense) const;
    bool operator>=(const CreditArray& other) const;  // covers other
    bool operator<=(const CreditArray& other) const;  // covered by other
    // <= (or >=) and a smaller (larger) total: a partial order, so two arrays
    // may be neither <, > nor == of each other.
    bool operator<(const CreditArray& other) const;
    bool operator>(const CreditArray& other) const;

    // No amount below (above) 0, and either orZero or a total above (below) 0.
    bool IsStrictlyPositive(bool orZero) const;
    bool IsStrictlyNegative(bool orZero) const;
    bool IsEmpty() const;  // every amount 0
    bool IsZero() const;   // total 0; amounts may cancel out

    // The amounts to take from this balance for a bet: restricted first, then
    // non-restricted, then cashable, each up to what is still missing. A kind
    // at 0 or below gives nothing, so the draw never exceeds the bet; a bet
    // above INT64_MAX counts as INT64_MAX. Less than the bet when the three
    // kinds do not cover it. The balance is not changed.
    CreditArray MakeBet(uint64_t bet) const;

private:
    // The index checks shared by the four element accessors.
    static void CheckReadable(int64_t index);
    static void CheckWritable(int64_t index);
};

CreditArray operator+(const CreditArray& lhs, const CreditArray& rhs);
CreditArray operator-(const CreditArray& lhs, const CreditArray& rhs);

}  // namespace credit
