#pragma once
// The program's real parts, built in the order of its start: settings folder,
// password protection, frame source, then the session (whose upload worker's
// thread starts here, before any window exists).

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "Options.h"
#include "TextPost.h"
#include "app/Session.h"

namespace vardeno::program {

// Another recorder holds the settings folder's lock; what() is one printable line.
class FolderInUse : public std::runtime_error {
  public:
    FolderInUse(const std::string& what, std::string App_Dir)
        : std::runtime_error(what), App_Dir_(std::move(App_Dir)) {}
    // The folder, ending with the separator.
    const std::string& appDir() const { return App_Dir_; }

  private:
    std::string App_Dir_;
};
// The --list-sources output: one line per camera, or a line saying there is none.
// Throws std::runtime_error when GStreamer cannot start.
std::string SourcesListing();

class Program {
  public:
    // Throws std::runtime_error with one printable line when --source names
    // nothing usable (a camera chosen in the settings that is missing only fails its
    // grabs, so that the window opens and another can be chosen) or libsodium cannot start,
    // FolderInUse when another recorder runs on the same settings folder (its lock file, App_Dir +
    // "vardeno.lock").
    explicit Program(const Options& options);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    app::Session& session();
    TextPost& texts();
    const std::string& appDir() const;

    // The source the recorder grabs from: --source when given, else the settings'
    // [camera] Source ("" for the first camera).
    const std::string& sourceSpec() const;
    // Grabs from `spec` from the next tick on. Throws std::runtime_error with one
    // printable line when it names nothing usable; the source in use then stays.
    void switchSource(const std::string& spec);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace vardeno::program
