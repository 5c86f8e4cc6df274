#pragma once
// Private module functions for the tests (names begin with "_", not in
// `__all__`): they reach paths that no public call can trigger on demand and
// build outputs without running the model.

#include "binding.hpp"

namespace quarvo::py {

// The hooks, terminated by an empty entry; the module's method table.
extern PyMethodDef kTestHooks[];

}  // namespace quarvo::py
