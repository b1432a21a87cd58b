#pragma once
// A prepared SQL statement with positional parameters and a result row.
//
//   fb::Statement st(db, tr);
//   st.Prepare("SELECT RES_NUM_VALUE, RESULT FROM GET_PARAM(?, ?, ?)");
//   st.Set(1, client); st.Set(2, name); st.Set(3, int64_t{0});
//   st.Execute();
//   while (st.Fetch()) { int r = st.GetInt("RESULT"); ... }
//
// Parameters and columns are numbered from 1. A parameter keeps its value
// until it is set again or the statement is prepared anew; executing with a
// parameter never set fails with a LogicException. Every value is bound, never
// pasted into the SQL text.
//
// Reads: GetInt / GetInt64 / GetDouble / GetString / GetTimestamp by column
// number or by name (the column's alias, else its field name; case does not
// matter). A NULL reads as 0, "" or the default Timestamp; IsNull tells.
// NUMERIC and DECIMAL columns have their scale applied: an integer read of a
// value with a fraction, or of a value outside the type's range, is refused
// with a LogicException, and so is a read of a type that does not convert
// (an integer from text, for instance). CHAR columns lose their padding.
//
// A statement that returns rows (SELECT, a selectable procedure) is read with
// Fetch after Execute; EXECUTE PROCEDURE returns its single row the same way
// (one Fetch gives true). Statements without a result give false at once.
//
// The statement runs in the transaction it was made with; the transaction
// must be started before Prepare and Execute. Destruction closes an open
// cursor and frees the statement, swallowing errors.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fbclient/Timestamp.h"
#include "fbclient/Transaction.h"

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

namespace fb {

class Statement {
public:
    Statement(DatabasePtr db, TransactionPtr tr);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Prepare(const std::string& sql);
    // Runs the prepared statement with the parameters set.
    void Execute();
    // Prepares and runs a statement without parameters.
    void Execute(const std::string& sql);
    // Moves to the next row; false when there is none (the cursor is then
    // closed).
    bool Fetch();
    // Closes the cursor and forgets the prepared statement.
    void Close() noexcept;

    const std::string& Sql() const noexcept { return mSql; }
    bool Prepared() const noexcept { return mStatement != nullptr; }
    int Parameters() const;
    int Columns() const;
    // The number of the named column; throws LogicException when none.
    int ColumnNum(std::string_view name) const;
    std::string ColumnName(int col) const;

    void SetNull(int param);
    void Set(int param, int32_t value);
    void Set(int param, int64_t value);
    void Set(int param, double value);
    void Set(int param, const std::string& value);
    void Set(int param, const char* value) { Set(param, std::string(value)); }
    void Set(int param, const Timestamp& value);

    bool IsNull(int col) const;
    int32_t GetInt(int col) const;
    int64_t GetInt64(int col) const;
    double GetDouble(int col) const;
    std::string GetString(int col) const;
    Timestamp GetTimestamp(int col) const;

    bool IsNull(std::string_view name) const { return IsNull(ColumnNum(name)); }
    int32_t GetInt(std::string_view name) const { return GetInt(ColumnNum(name)); }
    int64_t GetInt64(std::string_view name) const { return GetInt64(ColumnNum(name)); }
    double GetDouble(std::string_view name) const { return GetDouble(ColumnNum(name)); }
    std::string GetString(std::string_view name) const { return GetString(ColumnNum(name)); }
    Timestamp GetTimestamp(std::string_view name) const { return GetTimestamp(ColumnNum(name)); }

    const DatabasePtr& GetDatabase() const noexcept { return mDb; }
    const TransactionPtr& GetTransaction() const noexcept { return mTr; }

private:
    struct Param {
        enum class Kind { Unset, Null, Int32, Int64, Double, Text, Time } kind = Kind::Unset;
        int64_t i = 0;
        double d = 0;
        std::string text;
        Timestamp time;
    };
    struct Column {
        std::string name, alias;
        unsigned type = 0, subType = 0, length = 0, offset = 0, nullOffset = 0, charset = 0;
        int scale = 0;
    };

    void RequirePrepared(const char* context) const;
    Param& ParamAt(const char* context, int param);
    Param& ResetParam(int param, Param::Kind kind);
    const Column& ColumnAt(const char* context, int col) const;
    // The exact value of a numeric column as mantissa and decimal scale.
    bool ReadExact(const Column& c, int64_t& mantissa, int& scale) const;
    int64_t ReadInteger(const char* context, int col, int64_t lo, int64_t hi) const;
    void CloseCursor() noexcept;
    void FreeStatement() noexcept;

    const DatabasePtr mDb;
    const TransactionPtr mTr;
    std::string mSql;
    Firebird::IStatement* mStatement = nullptr;
    Firebird::IResultSet* mCursor = nullptr;
    Firebird::IMessageMetadata* mInMeta = nullptr;   // as the server describes the parameters
    Firebird::IMessageMetadata* mOutMeta = nullptr;  // as the server describes the row
    std::vector<Param> mParams;
    std::vector<Column> mColumns;
    std::vector<unsigned char> mRow;
    bool mHasCursor = false;
    bool mSingletonPending = false;  // EXECUTE PROCEDURE: a row waits for Fetch
    bool mRowValid = false;
};

using StatementPtr = std::shared_ptr<Statement>;

}  // namespace fb
