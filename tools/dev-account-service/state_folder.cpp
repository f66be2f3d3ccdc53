#include "state_folder.h"

#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "certs/test_certs.h"

namespace quillmoor::devservice {
namespace {

// Made once per build folder, so it outlives a test's certificates by far.
constexpr std::chrono::hours STATE_VALIDITY = std::chrono::days{2 * 365};

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            const std::string& contents,
                                            std::filesystem::perms perms) {
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("cannot write " + partial.string());
    std::error_code error;
    // Permissions are set before any contents are written, so the key's bytes are never in a file
    // that others can read.
    std::filesystem::permissions(partial, perms, error);
    if (error)
      return std::unexpected("cannot restrict " + partial.string() + ": " + error.message());
    out << contents;
    if (!out.flush()) return std::unexpected("cannot write " + partial.string());
  }
  std::error_code error;
  // On POSIX, rename replaces the target in one step when both paths are on the same filesystem.
  std::filesystem::rename(partial, path, error);
  if (error) return std::unexpected("cannot write " + path.string() + ": " + error.message());
  return {};
}

}  // namespace

StateFiles state_files(const std::filesystem::path& folder) {
  return {folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
}

std::expected<StateFiles, std::string> ensure_state(const std::filesystem::path& folder) {
  StateFiles files = state_files(folder);
  std::error_code error;
  // An error while checking counts as absent, and one missing file regenerates all three,
  // replacing the CA.
  if (std::filesystem::exists(files.ca_certificate, error) &&
      std::filesystem::exists(files.server_certificate, error) &&
      std::filesystem::exists(files.server_key, error)) {
    return files;
  }
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());

  auto ca = test::make_certificate_authority("Quillmoor development CA", STATE_VALIDITY);
  if (!ca) return std::unexpected(ca.error());
  auto server =
      test::issue_server_certificate(*ca, {.dns = {}, .ip = {"127.0.0.1"}}, STATE_VALIDITY);
  if (!server) return std::unexpected(server.error());
  using std::filesystem::perms;
  // Certificates get mode 0644, and the key gets 0600 below.
  const auto readable =
      perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
  // The key first and the CA last: a folder with its CA is complete.
  for (auto [path, contents, mode] :
       {std::tuple{&files.server_key, &server->private_key_pem,
                   perms::owner_read | perms::owner_write},
        std::tuple{&files.server_certificate, &server->certificate_pem, readable},
        std::tuple{&files.ca_certificate, &ca->certificate_pem, readable}}) {
    auto written = write_file(*path, *contents, mode);
    if (!written) return std::unexpected(written.error());
  }
  return files;
}

}  // namespace quillmoor::devservice
