// Vortane: 2-D incompressible flow on a doubly periodic square. Every process
// runs this sequence; the driver (driver.hpp) holds its phases.
#include "core/stop.hpp"
#include "driver/driver.hpp"

// The double build's entry, in its own inline namespace beside this
// (single) build's.
namespace vortane {
inline namespace dp {
namespace driver {
int main_after_start(int argc, char** argv);
}  // namespace driver
}  // namespace dp
}  // namespace vortane

int main(int argc, char** argv) {
  using namespace vortane::sp;
  // 0. From here on a stopping signal is noted, not fatal: one flag for the
  //    process, read by either precision.
  vortane::stop::install();
  // 1. Start MPI.
  driver::Session session(argc, argv);
  // 2. The settings, the same on every process; an answer, the self-test or
  //    a bad option ends here; --precision double goes on in the double
  //    build, which ends the session itself.
  settings::Settings s;
  const int status = driver::read_settings(session, argc, argv, s);
  if (status == driver::other_precision) return vortane::dp::driver::main_after_start(argc, argv);
  if (status >= 0) return session.end(status);
  // 3. The run: built, started, advanced and written.
  return session.end(driver::run(session, s, argc, argv));
}
