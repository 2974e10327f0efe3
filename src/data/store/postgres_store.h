#pragma once

#include <memory>
#include <span>
#include <string>

#include "data/field_lists.h"
#include "data/store/store.h"

namespace dz::data::store {

/// Opens the program table `table` ("resumetotal" or "search") on the PostgreSQL server of the
/// libpq connection URI or key=value string `uri`, with `fields` (each must be a column of the
/// table).
///
/// On the first connection to a database it makes, in one transaction under an advisory lock (so
/// that desks starting together do not race): the schema-version table `dz_schema`, both program
/// tables (`dz_row_id` identity key giving natural order, `dz_row_version` counting writes, one
/// column per field: `text`, or `bytea` for pictures), the known side tables (`key bytea PRIMARY
/// KEY`), the lock-holder table `dz_locks`, and a trigger per table and statement kind that sends
/// `pg_notify('dz_changes', '<table>:<id>,<id>,...')`, or `'<table>:*'` for large changes.
///
/// The connection: `connect_timeout` 10 s unless the URI sets one, TCP keepalives, client encoding
/// UTF-8, application name "direzavuzedidoz <user>@<host>" (how other desks tell who holds a
/// lock), no statement time-out. A connection found broken outside a transaction is reset once
/// before the next statement; the changes seen after that report `everything`. Inside a
/// transaction a broken connection is a TableError, and commit() reports it.
///
/// Changes of other desks: `changeDescriptor()` is the connection's socket (another one after a
/// reconnect, which `takeOutsideChanges` reports as `everything`); notifications that arrive while
/// a statement runs wait inside the store without making the socket readable again, so a caller
/// also looks with `takeOutsideChanges` after its own actions. `tryLock` keeps session locks,
/// released by releaseLock or when the connection ends; a reconnect takes them again where no other
/// desk has meanwhile. truncateJournal vacuums the table (the server's own log is not ours).
///
/// Texts are UTF-8; a text value with bytes that are not UTF-8, with a NUL character, or of kind
/// Bytes cannot go into a text column: TableError naming the field, nothing written.
///
/// Throws TableError naming the server ("The database server <uri> cannot be reached: ...") when
/// it cannot connect, and "<name>: Feld 'X' nicht gefunden." when a field is not a column.
std::unique_ptr<Store> openPostgresStore(const std::string& uri, const std::string& table,
                                         std::span<const FieldDef> fields);

/// `uri` as messages show it: without a password (URI user-info or `password` parameter).
std::string uriWithoutPassword(const std::string& uri);

}  // namespace dz::data::store
