#pragma once
// What a failure of a statement, a commit or another call on an attachment
// tells about the work that met it: one table of the engine's codes, each
// row decided (docs/database-failures.md is the same table, with what the
// database worker does for each class).
//
// A failure is matched against the rows in order, first match wins; a code
// matches when it is the error's main (first) code, or anywhere among its
// codes, as the row says, with the second code and the operating system's
// error the row names, if any. A failure no row matches is classed by its
// SQL code: -901 as a conflict (the engine's "try again" group), -902 and
// below as the server's own fault, anything else as the statement's.

#include <cstddef>
#include <string>
#include <vector>

namespace fb {

class SQLException;

enum class FailureClass {
    Link,       // the attachment is gone, cut or cancelled: nothing more runs on it
    Stale,      // built from the attachment's stale view of the schema: a new attachment sees the change
    Conflict,   // another transaction holds the row or the lock: a new transaction may pass
    Resource,   // the server cannot do it now (disk, I/O, memory, a read-only or damaged database)
    Data,       // the database refuses what is sent: a value, a constraint, a permission, a routine's refusal
    Statement,  // the statement itself does not fit the database (a name it lacks, a syntax error)
};

// A failure's class, and a short name of what it is: for a fault of the
// server's resources, the start of its log line ("database disk full").
struct Failure {
    FailureClass kind;
    const char* name;
};

// One row of the table.
struct FailureRule {
    long code;         // an engine (GDS) code, isc_*
    const char* codeName;
    bool mainOnly;     // the error's main code only; else anywhere among its codes
    long with;         // and this code anywhere too (0: none)
    int osError;       // and this operating system error (0: any)
    FailureClass kind;
    const char* name;
};

// The table, in the order it is read.
const std::vector<FailureRule>& FailureRules();

Failure Classify(const SQLException& e) noexcept;
Failure Classify(int sqlCode, const std::vector<long>& codes, int osError) noexcept;

// The class's name as the table in docs/ writes it ("link", "resource", ...).
const char* ClassName(FailureClass kind) noexcept;

}  // namespace fb
