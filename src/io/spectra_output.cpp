/*
 * Makes no spectra handler, whatever the context.
 */
#include "io/outputs.hpp"
namespace outputs {
// Null, as series_output returns for an empty name.
std::unique_ptr<Handler> spectra_output(const Context&) { return nullptr; }
}
