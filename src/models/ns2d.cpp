// ns2d: two-dimensional incompressible flow in velocity form,
//   ∂u/∂t = −(u·∇)u − ∇p + f + ν∇²u − μu − ν_p(−∇²)^p u,  ∇·u = 0,
// on the beta-plane with --beta (a frequency of each mode's linear part),
// with passive tracers advected by u: the equation of physics/equation.*
// (its terms, linear part and projection). The model of every run.
#include "models/model.hpp"
#include "physics/equation.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace model {

// Its fields are the velocity's two components, u and v in files (uh, vh
// in a checkpoint).
extern constinit const Facts ns2d_facts = {
    .name = "ns2d",
    .summary = "incompressible Navier-Stokes flow in velocity form, with tracers and beta",
    .fields = equation::Equation::prognostic,
};

}  // namespace model

}  // namespace VORTANE_PRECISION
}  // namespace vortane
