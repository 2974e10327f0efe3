#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dz::mail {

/// File work of a receive run in the data directory. Names are compared without regard to letter
/// case, as on the file system the program's data came from: "MEIER.DB" matches "*.db".

/// The names of the directory's entries, as they are.
std::vector<std::string> entryNames(const std::filesystem::path& directory);

/// ASCII lower case of `text`.
std::string lowerCase(std::string_view text);

/// How an exclusive store ended.
enum class StoreResult { Stored, NameTaken };

/// Copies the file `source` into `directory` under `name` without ever overwriting or following
/// anything there: the bytes go to a new temporary file "Vel*.tmp" in `directory`, and the file
/// is then linked under `name` (falling back to an exclusive create where the
/// file system has no hard links). Returns NameTaken, leaving nothing behind, when `name` exists.
/// Throws AttachmentStoreError ("Fehler beim Speichern der Anlage.") when reading or writing fails;
/// nothing is left behind then either.
StoreResult storeExclusively(const std::string& source, const std::filesystem::path& directory,
                             const std::string& name);

/// Flushes the files stored in `directory` and its entries to disk; failures are ignored. Call it
/// before anything depends on the files being there after a power cut.
void syncStoredFiles(const std::filesystem::path& directory);

/// Deletes every regular file or link in `directory` whose name ends in `extension` (".tmp") in
/// any letter case; failures are ignored.
void deleteFilesWithExtension(const std::filesystem::path& directory, std::string_view extension);

}  // namespace dz::mail
