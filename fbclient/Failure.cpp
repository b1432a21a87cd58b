#include "fbclient/Failure.h"

#include <ibase.h>

#include <algorithm>
#include <cerrno>

#include "fbclient/Exception.h"

namespace fb {

namespace {

constexpr int kSqlMiscellaneous = -901;  // the engine's group of errors a new try may pass
constexpr int kSqlEnvironment = -902;    // from here down: the server, its files, its limits

// A code anywhere among the error's codes, and a code that must be its main one.
#define ANY(code, kind, name) FailureRule{code, #code, false, 0, 0, FailureClass::kind, name}
#define MAIN(code, kind, name) FailureRule{code, #code, true, 0, 0, FailureClass::kind, name}
#define MAIN_WITH(code, with, kind, name) FailureRule{code, #code, true, with, 0, FailureClass::kind, name}
#define ANY_OS(code, os, kind, name) FailureRule{code, #code, false, 0, os, FailureClass::kind, name}

// The order matters where one error carries codes of two rows: a lost link
// first (whatever was under way), then a stale view, a conflict, the
// server's resources (a disk full inside a routine), the data's refusals,
// and the statement's own errors last (a dynamic SQL error wraps the value
// errors of its parameters).
const std::vector<FailureRule> kRules = {
    // The link: lost, cut, ended by the server, cancelled.
    ANY(isc_network_error, Link, "network error"),
    ANY(isc_net_read_err, Link, "network read error"),
    ANY(isc_net_write_err, Link, "network write error"),
    ANY(isc_net_connect_err, Link, "connection failed"),
    ANY(isc_net_connect_listen_err, Link, "connection failed"),
    ANY(isc_lost_db_connection, Link, "connection lost"),
    ANY(isc_conn_lost, Link, "connection lost"),
    ANY(isc_bad_db_handle, Link, "no connection"),
    ANY(isc_att_shutdown, Link, "connection shut down by the server"),
    ANY(isc_shutdown, Link, "database shut down"),
    ANY(isc_shutinprog, Link, "database shutting down"),
    ANY(isc_net_server_shutdown, Link, "server shut down"),
    ANY(isc_cancelled, Link, "cancelled"),

    // A statement built from the attachment's stale view of a routine or
    // relation another client changed since (the heal of a stale
    // attachment): the request names a routine whose parameters changed or
    // that is gone; a cached routine or trigger passes messages of a
    // callee's old form (length, order, layout: an internal error inside
    // the routine). A fresh attachment meets a dynamic SQL error instead.
    MAIN_WITH(isc_invalid_blr, isc_prc_out_param_mismatch, Stale, "stale metadata"),
    MAIN_WITH(isc_invalid_blr, isc_prcmismat, Stale, "stale metadata"),
    MAIN_WITH(isc_invalid_blr, isc_funmismat, Stale, "stale metadata"),
    MAIN_WITH(isc_invalid_blr, isc_prcnotdef, Stale, "stale metadata"),
    MAIN_WITH(isc_invalid_blr, isc_funnotdef, Stale, "stale metadata"),
    MAIN_WITH(isc_invalid_blr, isc_relnotdef, Stale, "stale metadata"),
    MAIN(isc_port_len, Stale, "stale metadata"),
    MAIN(isc_req_sync, Stale, "stale metadata"),
    MAIN_WITH(isc_badblk, isc_stack_trace, Stale, "stale metadata"),

    // Another transaction holds what the statement needs.
    ANY(isc_deadlock, Conflict, "deadlock"),
    ANY(isc_update_conflict, Conflict, "update conflict"),
    ANY(isc_lock_conflict, Conflict, "lock conflict"),
    ANY(isc_lock_timeout, Conflict, "lock time-out"),
    ANY(isc_obj_in_use, Conflict, "object in use"),

    // The server's resources: the write may land later, unchanged.
    ANY_OS(isc_io_error, ENOSPC, Resource, "database disk full"),
    ANY_OS(isc_io_error, EDQUOT, Resource, "database disk full"),
    ANY_OS(isc_io_error, EFBIG, Resource, "database disk full"),
    ANY(isc_io_32bit_exceeded_err, Resource, "database disk full"),
    ANY(isc_io_error, Resource, "database I/O error"),
    ANY(isc_io_create_err, Resource, "database I/O error"),
    ANY(isc_io_open_err, Resource, "database I/O error"),
    ANY(isc_io_close_err, Resource, "database I/O error"),
    ANY(isc_io_read_err, Resource, "database I/O error"),
    ANY(isc_io_write_err, Resource, "database I/O error"),
    ANY(isc_io_delete_err, Resource, "database I/O error"),
    ANY(isc_io_access_err, Resource, "database I/O error"),
    ANY(isc_sys_request, Resource, "database I/O error"),
    ANY(isc_file_in_use, Resource, "database file in use"),
    ANY(isc_virmemexh, Resource, "database server out of memory"),
    ANY(isc_sort_mem_err, Resource, "database server out of memory"),
    ANY(isc_sort_err, Resource, "database server out of sort space"),
    ANY(isc_max_att_exceeded, Resource, "database server out of attachments"),
    ANY(isc_excess_trans, Resource, "database server out of transactions"),
    ANY(isc_tra_num_exc, Resource, "database transaction numbers used up"),
    ANY(isc_lockmanerr, Resource, "database lock manager error"),
    ANY(isc_no_lock_mgr, Resource, "database lock manager error"),
    ANY(isc_lock_dir_access, Resource, "database lock manager error"),
    ANY(isc_read_only_database, Resource, "database read-only"),
    ANY(isc_db_corrupt, Resource, "database damaged"),
    ANY(isc_badpage, Resource, "database damaged"),
    ANY(isc_metadata_corrupt, Resource, "database damaged"),
    ANY(isc_bug_check, Resource, "database damaged"),

    // The data: what is sent, as it is, is refused.
    ANY(isc_convert_error, Data, "a value"),
    ANY(isc_arith_except, Data, "a value"),
    ANY(isc_string_truncation, Data, "a value"),
    ANY(isc_numeric_out_of_range, Data, "a value"),
    ANY(isc_malformed_string, Data, "a value"),
    ANY(isc_transliteration_failed, Data, "a value"),
    ANY(isc_not_valid, Data, "a row (a constraint)"),
    ANY(isc_not_valid_for, Data, "a row (a constraint)"),
    ANY(isc_not_valid_for_var, Data, "a row (a constraint)"),
    ANY(isc_check_constraint, Data, "a row (a constraint)"),
    ANY(isc_unique_key_violation, Data, "a row (a constraint)"),
    ANY(isc_no_dup, Data, "a row (a constraint)"),
    ANY(isc_foreign_key, Data, "a row (a constraint)"),
    ANY(isc_foreign_key_target_doesnt_exist, Data, "a row (a constraint)"),
    ANY(isc_foreign_key_references_present, Data, "a row (a constraint)"),
    ANY(isc_integ_fail, Data, "a row (a constraint)"),
    ANY(isc_no_priv, Data, "the task (no permission)"),
    ANY(isc_read_only_field, Data, "the task (no permission)"),
    ANY(isc_read_only_rel, Data, "the task (no permission)"),
    ANY(isc_read_only_view, Data, "the task (no permission)"),
    ANY(isc_read_only_trans, Data, "the task (no permission)"),
    ANY(isc_nonsql_security_rel, Data, "the task (no permission)"),
    ANY(isc_nonsql_security_fld, Data, "the task (no permission)"),
    ANY(isc_except, Data, "the task (a routine's exception)"),
    ANY(isc_except2, Data, "the task (a routine's exception)"),
    ANY(isc_sing_select_err, Data, "the task (several rows for one)"),
    ANY(isc_imp_exc, Data, "the task (an engine limit)"),
    ANY(isc_exception_stack_overflow, Data, "the task (an engine limit)"),

    // The statement does not fit the database (a name it lacks, a syntax
    // error): the ordinary SQL error.
    MAIN(isc_dsql_error, Statement, "the statement"),
};

#undef ANY
#undef MAIN
#undef MAIN_WITH
#undef ANY_OS

bool Matches(const FailureRule& rule, const std::vector<long>& codes, int osError) {
    const auto has = [&](long code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
    if (rule.mainOnly ? codes.empty() || codes.front() != rule.code : !has(rule.code)) return false;
    if (rule.with != 0 && !has(rule.with)) return false;
    return rule.osError == 0 || rule.osError == osError;
}

}  // namespace

const std::vector<FailureRule>& FailureRules() { return kRules; }

Failure Classify(int sqlCode, const std::vector<long>& codes, int osError) noexcept {
    for (const FailureRule& rule : kRules)
        if (Matches(rule, codes, osError)) return {rule.kind, rule.name};
    if (sqlCode == kSqlMiscellaneous) return {FailureClass::Conflict, "SQL code -901"};
    if (sqlCode <= kSqlEnvironment) return {FailureClass::Resource, "database server error"};
    return {FailureClass::Statement, "the statement"};
}

Failure Classify(const SQLException& e) noexcept { return Classify(e.SqlCode(), e.EngineCodes(), e.OsError()); }

const char* ClassName(FailureClass kind) noexcept {
    switch (kind) {
        case FailureClass::Link: return "link";
        case FailureClass::Stale: return "schema";
        case FailureClass::Conflict: return "conflict";
        case FailureClass::Resource: return "resource";
        case FailureClass::Data: return "data";
        case FailureClass::Statement: return "statement";
    }
    return "?";
}

}  // namespace fb
