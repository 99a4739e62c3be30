#pragma once
// The program's real parts, built in the order of its start: settings folder,
// password protection, frame source, then the session (whose upload worker's
// thread starts here, before any window exists).

#include <memory>
#include <stdexcept>
#include <string>

#include "Options.h"
#include "TextPost.h"
#include "app/Session.h"

namespace vardeno::program {

// Another recorder holds the settings folder's lock; what() is one printable line.
class FolderInUse : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// The --list-sources output: one line per camera, or a line saying there is none.
// Throws std::runtime_error when GStreamer cannot start.
std::string SourcesListing();

class Program {
  public:
    // Throws std::runtime_error with one printable line when --source names
    // nothing usable or libsodium cannot start, FolderInUse when another recorder
    // runs on the same settings folder (its lock file, App_Dir + "vardeno.lock").
    explicit Program(const Options& options);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    app::Session& session();
    TextPost& texts();

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace vardeno::program
