#pragma once
// Writes a whole file or nothing: the bytes go to a temporary file in the target's
// folder, which is then renamed over the target. A reader, a crash or a full disk
// never meets half a file under the target's name.

#include <cstdint>
#include <random>
#include <span>
#include <string>

namespace vardeno::record {

class AtomicFileWriter {
  public:
    AtomicFileWriter();

    // Throws std::runtime_error("Cannot write <target>: <system reason>") and leaves
    // no temporary file behind when any step fails; the target is then as it was.
    void write(const std::string& target, std::span<const std::uint8_t> bytes);

  private:
    std::minstd_rand random_;  // temporary names that another writer is unlikely to hold
};

}  // namespace vardeno::record
