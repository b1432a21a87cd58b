/*
 * Runs one SQL statement at a time through the Firebird client's object interface. Prepare asks
 * the server for the input and output descriptions and sizes the row buffer from them. The setters
 * only record values on the client; Execute builds a message from them, then either opens a cursor
 * or receives a single row at once. Fetch puts the next row into that one shared buffer, and the
 * getters decode it by each column's offset and type. The order is therefore Prepare, Set,
 * Execute, Fetch, Get, and a flag for a valid row keeps the getters from reading the buffer
 * outside that order.
 */
#include "fbclient/Statement.h"

#include <ibase.h>

#include <charconv>
#include <cstring>
#include <limits>

#include "fbclient/Exception.h"
#include "fbclient/detail/Client.h"
#include "fbclient/detail/Holder.h"

namespace fb {

using detail::Status;

namespace {

// Message buffers are plain bytes and values lie at offsets chosen by the client library, so
// values are copied out with memcpy; casting the pointer instead would break the aliasing rules
// and could read misaligned data.
template <typename T>
T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The counterpart of Load for the input message. Callers name T explicitly, since its size decides
// how many bytes are written: a null indicator must be stored as int16_t, not as the int that a
// literal would give.
template <typename T>
void Store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Folds only the ASCII letters a to z, so the result does not depend on the locale; other bytes,
// such as those of accented letters, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// 10^n for 0 <= n <= 18.
int64_t Pow10(int n) {
    // 10^18 is the last power of ten that fits int64_t, so callers clamp the exponent to 18 before
    // they call.
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// The decimal text of mantissa * 10^scale, locale-independent.
std::string ScaledText(int64_t mantissa, int scale) {
    // Mantissa -5 with scale -2: the sign is taken off, "5" is padded to "005" so that a digit
    // stands before the point, the point goes in at position 1, and the result is "-0.05".
    // Mantissa 1250 with the same scale gives "12.50", its trailing zero kept.
    std::string digits = std::to_string(mantissa);
    if (scale >= 0) return digits + std::string(static_cast<size_t>(scale), '0');
    const bool negative = mantissa < 0;
    if (negative) digits.erase(0, 1);
    const size_t places = static_cast<size_t>(-scale);
    if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, ".");
    return negative ? "-" + digits : digits;
}

// The fraction is handed over unconverted, here and in DecodeTime, so Timestamp carries it in the
// client library's own unit, ten-thousandths of a second.
ISC_TIMESTAMP EncodeTimestamp(const Timestamp& t) {
    Firebird::IUtil* util = detail::Util();
    ISC_TIMESTAMP ts;
    ts.timestamp_date = util->encodeDate(static_cast<unsigned>(t.year), static_cast<unsigned>(t.month),
                                         static_cast<unsigned>(t.day));
    ts.timestamp_time = util->encodeTime(static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                                         static_cast<unsigned>(t.second), static_cast<unsigned>(t.fraction));
    return ts;
}

// Writes only the date fields and leaves the time fields of t as they were; DecodeTime does the
// reverse. GetTimestamp calls both for a full timestamp and one of them for a plain date or time.
void DecodeDate(ISC_DATE date, Timestamp& t) {
    unsigned y, m, d;
    detail::Util()->decodeDate(date, &y, &m, &d);
    t.year = static_cast<int>(y);
    t.month = static_cast<int>(m);
    t.day = static_cast<int>(d);
}

void DecodeTime(ISC_TIME time, Timestamp& t) {
    unsigned h, mi, s, f;
    detail::Util()->decodeTime(time, &h, &mi, &s, &f);
    t.hour = static_cast<int>(h);
    t.minute = static_cast<int>(mi);
    t.second = static_cast<int>(s);
    t.fraction = static_cast<int>(f);
}

}  // namespace

// The check reads the members, because the arguments have already been moved from and are empty by
// then.
Statement::Statement(DatabasePtr db, TransactionPtr tr) : mDb(std::move(db)), mTr(std::move(tr)) {
    if (!mDb || !mTr) throw LogicException("Statement", "no database or transaction");
}

// The body runs before the members are destroyed, so the cursor and the statement are ended while
// this object still holds its database and transaction.
Statement::~Statement() { Close(); }

// Ends the result but keeps the statement, its parameters and its columns, so Execute can run
// again. The member is cleared before the cursor is ended, so a finished cursor is never left in
// it. Dropping both flags makes the getters refuse the old row and discards a single row that was
// not fetched.
void Statement::CloseCursor() noexcept {
    Firebird::IResultSet* cursor = mCursor;
    mCursor = nullptr;
    detail::EndOrRelease(cursor, [](Firebird::IResultSet* c, Firebird::CheckStatusWrapper* s) { c->close(s); });
    mRowValid = false;
    mSingletonPending = false;
}

// The cursor belongs to the statement, so it goes first. The metadata pointers are tested because
// Prepare also calls this after failing halfway, when one or both may not have been obtained. mSql
// is left alone here; Close and Prepare clear it themselves.
void Statement::FreeStatement() noexcept {
    CloseCursor();
    Firebird::IStatement* statement = mStatement;
    mStatement = nullptr;
    detail::EndOrRelease(statement, [](Firebird::IStatement* s, Firebird::CheckStatusWrapper* st) { s->free(st); });
    if (mInMeta) mInMeta->release();
    if (mOutMeta) mOutMeta->release();
    mInMeta = mOutMeta = nullptr;
    mParams.clear();
    mColumns.clear();
    mRow.clear();
}

void Statement::Close() noexcept {
    FreeStatement();
    mSql.clear();
}

// The former statement is dropped before the new one is tried, so after a failure nothing is
// prepared and Sql() is empty, rather than the old statement staying usable.
void Statement::Prepare(const std::string& sql) {
    FreeStatement();
    mSql.clear();
    Firebird::IAttachment* att = mDb->Handle();
    Firebird::ITransaction* tr = mTr->Handle();
    Status st;
    Firebird::IStatement* statement = att->prepare(&st, tr, 0, sql.c_str(), SQL_DIALECT_V6,
                                                   Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    if (st.Failed()) statement = nullptr;
    st.Check("Statement::Prepare");
    // Stored before the metadata is read, so that FreeStatement in the handler below can free the
    // statement if a later step throws.
    mStatement = statement;
    try {
        // This flag decides in Execute between opening a cursor and a plain execute that delivers
        // at most one row.
        mHasCursor = (mStatement->getFlags(&st) & Firebird::IStatement::FLAG_HAS_CURSOR) != 0;
        st.Check("Statement::Prepare");
        mInMeta = mStatement->getInputMetadata(&st);
        st.Check("Statement::Prepare");
        mOutMeta = mStatement->getOutputMetadata(&st);
        st.Check("Statement::Prepare");
        // One entry for each parameter, all Unset, so values set for an earlier statement cannot
        // slip into this one.
        mParams.assign(mInMeta->getCount(&st), Param{});
        st.Check("Statement::Prepare");
        const unsigned count = mOutMeta->getCount(&st);
        for (unsigned i = 0; i < count; ++i) {
            Column c;
            c.name = mOutMeta->getField(&st, i);
            c.alias = mOutMeta->getAlias(&st, i);
            // The lowest bit of a type code only says that the column may be NULL. Clearing it
            // lets the readers compare with the plain constants: a nullable SQL_LONG arrives as
            // 497 and is kept as 496.
            c.type = mOutMeta->getType(&st, i) & ~1u;
            c.subType = static_cast<unsigned>(mOutMeta->getSubType(&st, i));
            c.length = mOutMeta->getLength(&st, i);
            c.scale = mOutMeta->getScale(&st, i);
            c.charset = mOutMeta->getCharSet(&st, i);
            c.offset = mOutMeta->getOffset(&st, i);
            c.nullOffset = mOutMeta->getNullOffset(&st, i);
            st.Check("Statement::Prepare");
            mColumns.push_back(std::move(c));
        }
        // Holds one whole row; the column offsets and null offsets gathered above point into it.
        mRow.assign(mOutMeta->getMessageLength(&st), 0);
        st.Check("Statement::Prepare");
    } catch (...) {
        FreeStatement();
        throw;
    }
    // Set last, so Sql() names a statement only once its preparation has fully succeeded.
    mSql = sql;
}

void Statement::Execute(const std::string& sql) {
    Prepare(sql);
    Execute();
}

void Statement::Execute() {
    RequirePrepared("Statement::Execute");
    // A new run discards the rest of the former result, including a single row still waiting for
    // Fetch.
    CloseCursor();
    Firebird::ITransaction* tr = mTr->Handle();
    Status st;

    // The message describes each parameter as the value given, so the server
    // converts it to the parameter's own type (and checks the conversion).
    detail::Holder<Firebird::IMessageMetadata> inMeta;
    std::vector<unsigned char> inBuf;
    // Without parameters both inMeta and inBuf stay empty, and the calls below pass null for the
    // message.
    if (!mParams.empty()) {
        detail::Holder<Firebird::IMetadataBuilder> builder(mInMeta->getBuilder(&st));
        st.Check("Statement::Execute");
        {
            for (unsigned i = 0; i < mParams.size(); ++i) {
                const Param& p = mParams[i];
                unsigned type = 0, length = 0;
                switch (p.kind) {
                    case Param::Kind::Unset:
                        throw LogicException("Statement::Execute",
                                             "parameter " + std::to_string(i + 1) + " not set in: " + mSql);
                    case Param::Kind::Null:  // the server's own description, flagged NULL below
                        // The builder starts from the server's description, so length, scale and
                        // character set already fit; only the nullable bit is added. The continue
                        // keeps the setters below from overwriting them with zeros.
                        builder->setType(&st, i, (mInMeta->getType(&st, i) & ~1u) + 1);
                        st.Check("Statement::Execute");
                        continue;
                    case Param::Kind::Int32: type = SQL_LONG, length = 4; break;
                    case Param::Kind::Int64: type = SQL_INT64, length = 8; break;
                    case Param::Kind::Double: type = SQL_DOUBLE, length = 8; break;
                    case Param::Kind::Time: type = SQL_TIMESTAMP, length = 8; break;
                    case Param::Kind::Text:
                        // 32765 bytes is the longest VARCHAR Firebird takes. The limit also
                        // ensures that the size fits the 16-bit length prefix written below.
                        if (p.text.size() > 32765)
                            throw LogicException("Statement::Execute",
                                                 "text of parameter " + std::to_string(i + 1) + " is too long");
                        // An empty text is declared one byte long, while its length prefix in the
                        // message still says 0, so it arrives as an empty string and not as NULL.
                        type = SQL_VARYING, length = static_cast<unsigned>(std::max<size_t>(p.text.size(), 1));
                        break;
                }
                // Adding 1 marks the type as nullable, which gives every parameter the same form,
                // with a null indicator in the message.
                builder->setType(&st, i, type + 1);
                builder->setSubType(&st, i, 0);
                builder->setLength(&st, i, length);
                builder->setScale(&st, i, 0);
                builder->setCharSet(&st, i, p.kind == Param::Kind::Text ? mDb->CharsetId() : 0);
                st.Check("Statement::Execute");
            }
            inMeta.reset(builder->getMetadata(&st));
            st.Check("Statement::Execute");
        }
        builder.reset();

        {
            // The length and offsets must come from the rebuilt metadata, not from mInMeta: a text
            // bound to an integer parameter, for instance, takes a different amount of room and
            // shifts what follows. Filling with zeros leaves a NULL parameter's data bytes
            // defined.
            inBuf.assign(inMeta->getMessageLength(&st), 0);
            for (unsigned i = 0; i < mParams.size(); ++i) {
                const Param& p = mParams[i];
                unsigned char* data = inBuf.data() + inMeta->getOffset(&st, i);
                // The indicator is -1 for NULL and 0 for a value.
                Store<int16_t>(inBuf.data() + inMeta->getNullOffset(&st, i), p.kind == Param::Kind::Null ? -1 : 0);
                switch (p.kind) {
                    case Param::Kind::Unset:
                    case Param::Kind::Null: break;
                    case Param::Kind::Int32: Store<int32_t>(data, static_cast<int32_t>(p.i)); break;
                    case Param::Kind::Int64: Store<int64_t>(data, p.i); break;
                    case Param::Kind::Double: Store<double>(data, p.d); break;
                    case Param::Kind::Time: Store<ISC_TIMESTAMP>(data, EncodeTimestamp(p.time)); break;
                    case Param::Kind::Text:
                        // A VARYING value is a 16-bit byte count followed by the bytes themselves,
                        // without a terminator.
                        Store<uint16_t>(data, static_cast<uint16_t>(p.text.size()));
                        std::memcpy(data + 2, p.text.data(), p.text.size());
                        break;
                }
            }
            st.Check("Statement::Execute");
        }
    }

    // Called before the server is asked, so a run that then fails has been announced too.
    mDb->NotifyExecute(mSql);
    Firebird::IMessageMetadata* outMeta = mColumns.empty() ? nullptr : mOutMeta;
    if (mHasCursor) {
        // Opening the cursor brings no row yet; mRow is filled by fetchNext in Fetch.
        mCursor = mStatement->openCursor(&st, tr, inMeta.get(), inBuf.empty() ? nullptr : inBuf.data(), outMeta, 0);
        if (st.Failed()) mCursor = nullptr;
    } else {
        mStatement->execute(&st, tr, inMeta.get(), inBuf.empty() ? nullptr : inBuf.data(), outMeta,
                            outMeta ? mRow.data() : nullptr);
        // The row is already in mRow at this point. The flag lets Fetch hand it out once, and it
        // is set only if the call succeeded and the statement has columns.
        mSingletonPending = !st.Failed() && outMeta != nullptr;
    }
    inMeta.reset();
    st.Check("Statement::Execute");
}

// The row is marked invalid first, so if fetching fails, or there are no more rows, the getters
// throw instead of returning the previous row's values. A single row from Execute is given out
// without a server call; the next Fetch then finds no cursor and returns false.
bool Statement::Fetch() {
    RequirePrepared("Statement::Fetch");
    mRowValid = false;
    if (mSingletonPending) {
        mSingletonPending = false;
        mRowValid = true;
        return true;
    }
    if (!mCursor) return false;
    Status st;
    const int r = mCursor->fetchNext(&st, mRow.data());
    st.Check("Statement::Fetch");
    if (r == Firebird::IStatus::RESULT_OK) {
        mRowValid = true;
        return true;
    }
    // With the cursor gone, further calls return false through the test above and do not reach the
    // server.
    CloseCursor();
    return false;
}

void Statement::RequirePrepared(const char* context) const {
    if (!mStatement) throw LogicException(context, "no statement prepared");
}

int Statement::Parameters() const {
    RequirePrepared("Statement::Parameters");
    return static_cast<int>(mParams.size());
}

int Statement::Columns() const {
    RequirePrepared("Statement::Columns");
    return static_cast<int>(mColumns.size());
}

// All aliases are tried before any field name. With "SELECT ID AS NAME, NAME AS X", the name
// "name" gives column 1, not 2. If several columns share a name, the lowest number wins. No
// fetched row is needed.
int Statement::ColumnNum(std::string_view name) const {
    RequirePrepared("Statement::ColumnNum");
    for (size_t i = 0; i < mColumns.size(); ++i)
        if (SameName(mColumns[i].alias, name)) return static_cast<int>(i + 1);
    for (size_t i = 0; i < mColumns.size(); ++i)
        if (SameName(mColumns[i].name, name)) return static_cast<int>(i + 1);
    throw LogicException("Statement::ColumnNum", "no column named " + std::string(name) + " in: " + mSql);
}

std::string Statement::ColumnName(int col) const {
    const Column& c = ColumnAt("Statement::ColumnName", col);
    return c.alias.empty() ? c.name : c.alias;
}

// Testing for less than 1 first matters, since a negative number cast to size_t would turn into a
// huge one.
Statement::Param& Statement::ParamAt(const char* context, int param) {
    RequirePrepared(context);
    if (param < 1 || static_cast<size_t>(param) > mParams.size())
        throw LogicException(context, "no parameter " + std::to_string(param) + " in: " + mSql);
    return mParams[static_cast<size_t>(param - 1)];
}

// Replaces the whole entry, so nothing of an earlier value of another kind remains, then returns
// it for the setter to fill the one field that belongs to the kind.
Statement::Param& Statement::ResetParam(int param, Param::Kind kind) {
    Param& p = ParamAt("Statement::Set", param);
    p = Param{};
    p.kind = kind;
    return p;
}

void Statement::SetNull(int param) { ResetParam(param, Param::Kind::Null); }
// Both integer widths share the field i; the kind alone tells Execute whether to send 4 or 8
// bytes.
void Statement::Set(int param, int32_t value) { ResetParam(param, Param::Kind::Int32).i = value; }
void Statement::Set(int param, int64_t value) { ResetParam(param, Param::Kind::Int64).i = value; }
void Statement::Set(int param, double value) { ResetParam(param, Param::Kind::Double).d = value; }
void Statement::Set(int param, const std::string& value) { ResetParam(param, Param::Kind::Text).text = value; }
void Statement::Set(int param, const Timestamp& value) { ResetParam(param, Param::Kind::Time).time = value; }

// The common gate of the getters: a prepared statement, a number within range and a fetched row,
// checked in that order. The reference points into mColumns and so lasts only until the next
// Prepare or Close.
const Statement::Column& Statement::ColumnAt(const char* context, int col) const {
    RequirePrepared(context);
    if (col < 1 || static_cast<size_t>(col) > mColumns.size())
        throw LogicException(context, "no column " + std::to_string(col) + " in: " + mSql);
    if (!mRowValid) throw LogicException(context, "no row fetched");
    return mColumns[static_cast<size_t>(col - 1)];
}

bool Statement::IsNull(int col) const {
    const Column& c = ColumnAt("Statement::IsNull", col);
    return Load<int16_t>(mRow.data() + c.nullOffset) != 0;
}

// Returns false for a type that is not an exact number, leaving the caller to try others or
// refuse. It does not look at the null indicator, so callers test IsNull first.
bool Statement::ReadExact(const Column& c, int64_t& mantissa, int& scale) const {
    const unsigned char* p = mRow.data() + c.offset;
    scale = c.scale;
    switch (c.type) {
        case SQL_SHORT: mantissa = Load<int16_t>(p); return true;
        case SQL_LONG: mantissa = Load<int32_t>(p); return true;
        case SQL_INT64: mantissa = Load<int64_t>(p); return true;
        case SQL_BOOLEAN: mantissa = *p ? 1 : 0, scale = 0; return true;
        default: return false;
    }
}

// Shared by GetInt and GetInt64, which differ only in the bounds they pass. The value is worked
// out in 64 bits and compared with lo and hi at the end, so a number too large for the caller
// throws instead of being cut.
int64_t Statement::ReadInteger(const char* context, int col, int64_t lo, int64_t hi) const {
    const Column& c = ColumnAt(context, col);
    if (IsNull(col)) return 0;
    const std::string what = "column " + std::to_string(col) + " (" + ColumnName(col) + ")";
    int64_t mantissa = 0;
    int scale = 0;
    int64_t value = 0;
    if (ReadExact(c, mantissa, scale)) {
        if (scale < 0) {
            const int64_t divisor = Pow10(std::min(-scale, 18));
            // With scale -2 the divisor is 100: mantissa 1200 gives 12, while 1250 leaves 50 and
            // is refused with "12.50" in the message.
            if (mantissa % divisor != 0)
                throw LogicException(context, what + " holds " + ScaledText(mantissa, scale) +
                                                  ", which has a fraction; an integer read would lose it");
            value = mantissa / divisor;
        } else {
            value = mantissa;
            for (int i = 0; i < scale; ++i) {
                // Tested before each multiplication, because overflow of a signed integer is
                // undefined and could not be detected afterwards.
                if (value > std::numeric_limits<int64_t>::max() / 10 || value < std::numeric_limits<int64_t>::min() / 10)
                    throw LogicException(context, what + " is out of range");
                value *= 10;
            }
        }
    } else if (c.type == SQL_DOUBLE || c.type == SQL_FLOAT || c.type == SQL_D_FLOAT) {
        const double d = c.type == SQL_FLOAT ? Load<float>(mRow.data() + c.offset) : Load<double>(mRow.data() + c.offset);
        // The order counts: NaN (the only value unequal to itself) and numbers beyond 9.2e18, just
        // under 2^63, are sorted out before the cast, which would be undefined for them. The cast
        // back then finds a fraction: 2.5 becomes 2 and differs.
        if (d != d || d < -9.2e18 || d > 9.2e18 || static_cast<double>(static_cast<int64_t>(d)) != d)
            throw LogicException(context, what + " holds a value that is not a whole number");
        value = static_cast<int64_t>(d);
    } else {
        throw LogicException(context, what + " is not a number");
    }
    if (value < lo || value > hi)
        throw LogicException(context, what + " holds " + std::to_string(value) + ", out of range for this read");
    return value;
}

int32_t Statement::GetInt(int col) const {
    return static_cast<int32_t>(ReadInteger("Statement::GetInt", col, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max()));
}

int64_t Statement::GetInt64(int col) const {
    return ReadInteger("Statement::GetInt64", col, std::numeric_limits<int64_t>::min(),
                       std::numeric_limits<int64_t>::max());
}

double Statement::GetDouble(int col) const {
    const Column& c = ColumnAt("Statement::GetDouble", col);
    if (IsNull(col)) return 0;
    const unsigned char* p = mRow.data() + c.offset;
    int64_t mantissa = 0;
    int scale = 0;
    if (ReadExact(c, mantissa, scale)) {
        // Powers of ten up to 10^18 are exact as doubles, so a mantissa below 2^53 is rounded only
        // once, in the division: 1250 with scale -2 gives 12.5.
        if (scale < 0) return static_cast<double>(mantissa) / static_cast<double>(Pow10(std::min(-scale, 18)));
        return static_cast<double>(mantissa) * static_cast<double>(Pow10(std::min(scale, 18)));
    }
    if (c.type == SQL_FLOAT) return Load<float>(p);
    if (c.type == SQL_DOUBLE || c.type == SQL_D_FLOAT) return Load<double>(p);
    throw LogicException("Statement::GetDouble", "column " + std::to_string(col) + " (" + ColumnName(col) + ") is not a number");
}

std::string Statement::GetString(int col) const {
    const Column& c = ColumnAt("Statement::GetString", col);
    if (IsNull(col)) return {};
    const unsigned char* p = mRow.data() + c.offset;
    switch (c.type) {
        case SQL_VARYING: {
            const uint16_t len = Load<uint16_t>(p);
            return std::string(reinterpret_cast<const char*>(p + 2), len);
        }
        case SQL_TEXT: {
            std::string text(reinterpret_cast<const char*>(p), c.length);
            if (c.charset != 1) {  // CHAR is padded with blanks; OCTETS are raw bytes
                // A value made only of blanks has no last non-blank character and becomes an empty
                // string.
                const size_t end = text.find_last_not_of(' ');
                text.erase(end == std::string::npos ? 0 : end + 1);
            }
            return text;
        }
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            char buf[64];
            // to_chars writes the shortest text that reads back as the same double, whatever the
            // locale. It adds no terminator, so the string ends at r.ptr; 64 bytes are more than
            // such a text can need.
            const auto r = std::to_chars(buf, buf + sizeof buf, GetDouble(col));
            return std::string(buf, r.ptr);
        }
        case SQL_TIMESTAMP:
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME: return GetTimestamp(col).ToString();
        default: break;
    }
    int64_t mantissa = 0;
    int scale = 0;
    // Reached by the integer, NUMERIC and BOOLEAN types; a BOOLEAN has scale 0 and reads as "1" or
    // "0".
    if (ReadExact(c, mantissa, scale)) return ScaledText(mantissa, scale);
    throw LogicException("Statement::GetString",
                         "column " + std::to_string(col) + " (" + ColumnName(col) + ") has a type this wrapper does not read");
}

// A DATE column leaves the time fields, and a TIME column the date fields, at the defaults of
// Timestamp. Text is not parsed: a column of any other type throws, though a NULL in it returns
// the default before the type is looked at.
Timestamp Statement::GetTimestamp(int col) const {
    const Column& c = ColumnAt("Statement::GetTimestamp", col);
    Timestamp t;
    if (IsNull(col)) return t;
    const unsigned char* p = mRow.data() + c.offset;
    switch (c.type) {
        case SQL_TIMESTAMP: {
            const ISC_TIMESTAMP ts = Load<ISC_TIMESTAMP>(p);
            DecodeDate(ts.timestamp_date, t);
            DecodeTime(ts.timestamp_time, t);
            return t;
        }
        case SQL_TYPE_DATE: DecodeDate(Load<ISC_DATE>(p), t); return t;
        case SQL_TYPE_TIME: DecodeTime(Load<ISC_TIME>(p), t); return t;
        default:
            throw LogicException("Statement::GetTimestamp",
                                 "column " + std::to_string(col) + " (" + ColumnName(col) + ") is not a date or time");
    }
}

}  // namespace fb
