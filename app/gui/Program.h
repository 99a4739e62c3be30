#pragma once
// Everything the window and the headless runner drive, built in the order of the
// program's start: settings folder, frame source, recorder core, upload worker
// (its thread starts here, before the window exists).

#include <memory>
#include <string>

#include "Options.h"
#include "UploadSide.h"
#include "app/Recorder.h"

namespace vardeno::gui {

class Program {
  public:
    // Throws std::runtime_error with one printable line when --source names
    // nothing usable or libsodium cannot start.
    explicit Program(const Options& options);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    app::Recorder& recorder();
    UploadSide& upload();
    TextPost& texts();
    const std::string& appDir() const;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace vardeno::gui
