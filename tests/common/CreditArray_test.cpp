/*
 * Pins down the behaviour of CreditArray, a set of six signed 64-bit amounts, one for each kind of
 * credit. Most tests build arrays with Make and compare whole arrays, so a change in a kind that
 * should have stayed alone also fails. The tables cover how a bet is split over the kinds, the
 * partial order and the sign tests; the other tests cover guarded element access, element-wise
 * arithmetic and wrap-around at the 64-bit limits.
 */
#include "common/CreditArray.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

using namespace credit;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// {non-restricted, restricted, cashable, fichas, reserva, banco}
CreditArray Make(std::array<int64_t, 6> amounts) { return CreditArray(amounts); }

// Turns the outcome of an access into text, so that one comparison checks both that it threw and
// with which message. Only CreditError is caught; another exception type leaves this function and
// fails the test.
std::string ErrorOf(const std::function<void()>& access) {
    try {
        access();
    } catch (const CreditError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(CreditArrayTest, MakeBetDrawsRestrictedThenNonRestrictedThenCashable) {
    const CreditArray balance = Make({50, 30, 100, 7, 7, 7});
    struct Case {
        CreditArray balance;
        uint64_t bet;
        CreditArray drawn;
    };
    // The first row takes 30 restricted, which leaves 70, then 50 non-restricted, which leaves 20
    // for cashable. A bet larger than the three kinds together is not refused: the result holds
    // what there was, so 1000 yields 180.
    const Case cases[] = {
        {balance, 100, Make({50, 30, 20, 0, 0, 0})},
        {balance, 20, Make({0, 20, 0, 0, 0, 0})},
        {balance, 80, Make({50, 30, 0, 0, 0, 0})},
        {balance, 1000, Make({50, 30, 100, 0, 0, 0})},  // the other kinds are never drawn
        {Make({0, 0, 10, 0, 0, 0}), 50, Make({0, 0, 10, 0, 0, 0})},
        {balance, 0, CreditArray::ZeroCredits},
        // A negative kind gives nothing rather than drawing more than the bet.
        {Make({200, -10, 0, 0, 0, 0}), 100, Make({100, 0, 0, 0, 0, 0})},
        {Make({-5, -10, 30, 0, 0, 0}), 20, Make({0, 0, 20, 0, 0, 0})},
        // A bet beyond the signed range counts as the largest signed value.
        {Make({kMax, 5, 0, 0, 0, 0}), std::numeric_limits<uint64_t>::max(), Make({kMax - 5, 5, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        // The copy shows that MakeBet only computes the split and leaves the balance as it was.
        const CreditArray before = c.balance;
        EXPECT_EQ(c.drawn, c.balance.MakeBet(c.bet)) << "bet " << c.bet;
        EXPECT_EQ(before, c.balance);
    }
}

TEST(CreditArrayTest, ElementAccessGuardsTheSumAndUnknownKinds) {
    CreditArray all(CREDIT_ALL, 5);
    // Access through the const reference may read the sum at index 6, while the same index on the
    // non-const object throws. The tests below need both forms.
    const CreditArray& read = all;
    for (int kind = 0; kind < 6; ++kind) EXPECT_EQ(5, read[kind]);
    EXPECT_EQ(30, read[6]);
    EXPECT_EQ(30, read[CREDIT_ALL]);
    EXPECT_EQ(30, all.Total());

    all[CREDIT_CASHABLE] = 9;
    all[0] = 1;
    EXPECT_EQ(9, read[2]);
    EXPECT_EQ(1, read[CREDIT_NON_RESTRICTED]);

    const std::string sum = "Cannot alter the sum of all credits!";
    const std::string none = "No such credit type";
    // Index 6 and CREDIT_ALL name the sum, which follows from the six kinds and so cannot be
    // assigned. Indexes outside 0 to 6 get the other message.
    EXPECT_EQ(sum, ErrorOf([&] { all[6] = 1; }));
    EXPECT_EQ(sum, ErrorOf([&] { all[CREDIT_ALL] = 1; }));
    EXPECT_EQ(none, ErrorOf([&] { all[7] = 1; }));
    EXPECT_EQ(none, ErrorOf([&] { (void)read[7]; }));
    EXPECT_EQ(none, ErrorOf([&] { (void)read[-1]; }));
    EXPECT_EQ(none, ErrorOf([&] { (void)read[static_cast<CreditType>(99)]; }));
    EXPECT_THROW(CreditArray(static_cast<CreditType>(7), 1), std::out_of_range);
    EXPECT_EQ(Make({0, 0, 0, 0, 4, 0}), CreditArray(CREDIT_RESERVA, 4));
}

TEST(CreditArrayTest, ArithmeticIsElementWise) {
    const CreditArray a = Make({1, 2, 3, 4, 5, 6});
    const CreditArray b = Make({10, -20, 30, -40, 50, -60});
    EXPECT_EQ(Make({11, -18, 33, -36, 55, -54}), a + b);
    EXPECT_EQ(Make({-9, 22, -27, 44, -45, 66}), a - b);
    EXPECT_EQ(Make({-1, -2, -3, -4, -5, -6}), -a);

    CreditArray c = a;
    c += b;
    c -= b;
    EXPECT_EQ(a, c);
    // ClearMin sets each kind to -1, whatever it held before.
    c.ClearMin();
    EXPECT_EQ(CreditArray(CREDIT_ALL, -1), c);
    c = b;
    c.ZeroOutNegative();
    EXPECT_EQ(Make({10, 0, 30, 0, 50, 0}), c);
    c.Clear();
    EXPECT_TRUE(c.IsEmpty());
}

TEST(CreditArrayTest, SumsWrapInsteadOfOverflowing) {
    CreditArray max;
    max.ClearMax();
    // Six times INT64_MAX wraps to -6 in two's complement.
    EXPECT_EQ(-6, max.Total());
    // Each kind wraps by itself: INT64_MAX plus 1 becomes INT64_MIN, with no carry into its
    // neighbour.
    EXPECT_EQ(CreditArray(CREDIT_ALL, std::numeric_limits<int64_t>::min()), max + CreditArray(CREDIT_ALL, 1));
    const CreditArray min(CREDIT_ALL, std::numeric_limits<int64_t>::min());
    // INT64_MIN has no positive counterpart in 64 bits, so negating it wraps back to the same
    // value.
    EXPECT_EQ(min, -min);
    EXPECT_TRUE(max >= max);
    EXPECT_FALSE(max < max);
}

TEST(CreditArrayTest, PartialOrder) {
    struct Case {
        CreditArray a, b;
        bool less, greater, lessEq, greaterEq, equal;
    };
    // One array is less than another when no kind is larger and at least one is smaller. With 2
    // and 0 against 0 and 3 neither covers the other, so all the comparisons are false; code must
    // not read "not less" as "greater or equal".
    const Case cases[] = {
        {Make({1, 0, 0, 0, 0, 0}), Make({1, 1, 0, 0, 0, 0}), true, false, true, false, false},
        {Make({1, 1, 0, 0, 0, 0}), Make({1, 0, 0, 0, 0, 0}), false, true, false, true, false},
        {Make({2, 0, 0, 0, 0, 0}), Make({0, 3, 0, 0, 0, 0}), false, false, false, false, false},
        {Make({0, 3, 0, 0, 0, 0}), Make({2, 0, 0, 0, 0, 0}), false, false, false, false, false},
        {Make({4, 4, 0, 0, 0, 0}), Make({4, 4, 0, 0, 0, 0}), false, false, true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.less, c.a < c.b);
        EXPECT_EQ(c.greater, c.a > c.b);
        EXPECT_EQ(c.lessEq, c.a <= c.b);
        EXPECT_EQ(c.greaterEq, c.a >= c.b);
        EXPECT_EQ(c.greaterEq, c.a.Covers(c.b));
        EXPECT_EQ(c.equal, c.a == c.b);
        EXPECT_EQ(!c.equal, c.a != c.b);
    }
}

TEST(CreditArrayTest, SignTests) {
    struct Case {
        CreditArray a;
        bool empty, zero, positive, positiveOrZero, negative, negativeOrZero;
    };
    // IsEmpty wants each kind to be zero, while IsZero looks at the sum: 5 and -5 are zero but not
    // empty. The strict tests accept zeros beside a nonzero kind but no mixed signs, and their
    // flag decides whether an array of zeros passes.
    const Case cases[] = {
        {Make({5, -5, 0, 0, 0, 0}), false, true, false, false, false, false},
        {CreditArray::ZeroCredits, true, true, false, true, false, true},
        {Make({0, 0, 3, 0, 0, 0}), false, false, true, true, false, false},
        {Make({0, -1, 0, 0, 0, -2}), false, false, false, false, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.empty, c.a.IsEmpty());
        EXPECT_EQ(c.zero, c.a.IsZero());
        EXPECT_EQ(c.positive, c.a.IsStrictlyPositive(false));
        EXPECT_EQ(c.positiveOrZero, c.a.IsStrictlyPositive(true));
        EXPECT_EQ(c.negative, c.a.IsStrictlyNegative(false));
        EXPECT_EQ(c.negativeOrZero, c.a.IsStrictlyNegative(true));
    }
}
