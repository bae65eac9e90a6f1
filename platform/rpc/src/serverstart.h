// Starting a local server on demand: the program registered for the class is started detached from the
// client (its own session, standard input and output on /dev/null, standard error kept), and the client
// waits, bounded by the ServerStartTimeout setting, for the server to publish the class on its endpoint.
// At most one server of a class is started for an account at a time: a client takes the class's start lock
// in its account's directory, and the server it starts inherits it, so that the lock is held until that server
// published the class or ended, however long it takes to start and whatever becomes of the client (it gave up
// waiting, or died); the others wait for the link or for the lock, and one that gets the lock looks again
// before it starts anything.
// The lock file names the server last started: while that process still runs without having published (its
// client gave up waiting), the next client waits for it rather than start a second one. A class of a site
// service (its AppID names a LocalService) is served by the service's account: a client of any account but
// root and the site's service account never starts its program, it waits within ServerStartTimeout for the
// service's server, which the service manager brings back.
#pragma once

#include "base/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qz::rpc {

// The command line of a LocalServer32 value as an argument vector, without any shell: a quoted or plain
// first word (the program, which must be an absolute path), then arguments separated by blanks, double
// quotes grouping. CO_E_APPNOTFOUND for an empty value or a program that is not an absolute path.
HRESULT ParseServerCommandLine(std::u16string_view command_line, std::vector<std::string>* argv);

// The end of an activation's wait for its server: ServerStartTimeout from now.
uint64_t StartDeadline();

// Makes sure a server publishing clsid runs, starting the program registered for the class when none does.
// is_running tells whether a server answers on the class's link now. Every wait (for the lock, for a server
// another client started, for the one started here) ends by `deadline`, the one end of the activation's
// wait (StartDeadline when it began), however many servers it meets. REGDB_E_CLASSNOTREG when the class has
// no local server; S_FALSE when the server it started published the class and has ended since (look again);
// CO_E_SERVER_EXEC_FAILURE when the program could not be started, ended before publishing the class, or did
// not publish it in time.
HRESULT StartServer(REFCLSID clsid, bool (*is_running)(REFCLSID clsid), uint64_t deadline);

// Called by a server once it published clsid: the start lock file no longer names it as a server still
// starting, so that once it withdraws (idle, exiting) the next client starts a new one instead of waiting.
void NoteServerPublished(REFCLSID clsid);

}  // namespace qz::rpc
