// The words of a refusal, so that an operator can act on it: who is asking, what on the way to a file stops
// them and which group it is open to, and the command line that does what was refused as root.
//
//   if (errno == EACCES) if (auto b = qz::FindBarrier(path, R_OK)) text += ": " + qz::BarrierText(*b);
//   text += "; as root: " + qz::AsRootCommand("qzreg", {"add", key, "/f"});
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The account of this process by name (its uid in decimal when it has no name).
std::string CallerName();

// The program `name` beside the running one, by its absolute path (the site's programs are installed side by
// side, /opt/ventry/bin on a site): what an operator types under sudo, whose secure_path lacks that directory.
std::string SiblingProgram(std::string_view name);

// The line that runs that program as root with args, each quoted for a shell where it needs it:
// "sudo /opt/ventry/bin/qzreg add 'HKLM\SOFTWARE\...' /f".
std::string AsRootCommand(std::string_view name, const std::vector<std::string>& args = {});

// What stops this process from reaching path and opening it for `access` (R_OK, W_OK or both): the first
// directory on the way it may not enter, or else the file itself.
struct Barrier {
  std::string path;        // the directory or the file
  bool directory = false;  // a directory on the way (entering it is refused)
  gid_t group = 0;         // its group
  std::string group_name;  // by name (the gid in decimal when it has none)
  bool member = false;     // this process has that group (effective or supplementary)
  bool group_may = false;  // the group's bits give what was refused
};
// Nothing when nothing on the way refuses this process (root, or the failure lies elsewhere).
std::optional<Barrier> FindBarrier(const std::string& path, int access);

// The cause and the remedy of a barrier, for a refusal's text. For an account outside the group the path is
// open to: "NAME is not in group G, the only accounts PATH is open to: add it with sudo usermod -aG G NAME,
// then log in again". Otherwise what the group may not do there.
std::string BarrierText(const Barrier& barrier);

}  // namespace qz
