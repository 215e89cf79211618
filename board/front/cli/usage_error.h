#pragma once
// A bad argument, input file or output place: the message is the whole line the command prints
// after "s3cev40: ", and the command exits with status 2. Only main() catches it, with the
// other one-line errors of the layers below (a malformed ELF file, a port that cannot be
// listened on).
#include <stdexcept>

namespace s3cev40 {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace s3cev40
