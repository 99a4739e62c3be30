#pragma once
// The --test-upload run: each upload target that is on in the settings file, tried
// once as the connection test tries it, one line per target.

#include <ostream>

#include "Options.h"

namespace vardeno::program {

// Prints "ftp: ..." and "s3: ..." lines to `out`; 0 only when every target that is on
// passed (and at least one is on), 1 otherwise.
int TestUploads(const Options& options, std::ostream& out);

}  // namespace vardeno::program
