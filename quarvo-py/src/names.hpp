#pragma once
// Names of species and J-values as Python sees them: the three name tuples,
// lookups by exact name, the forgiving resolution of a name passed by a
// caller, the run's convergence warnings as one RuntimeWarning, and the worker
// pool's size note.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binding.hpp"
#include "quarvo/names.hpp"

namespace quarvo::py {

// One vocabulary: the word used in messages and the names in index order.
struct Vocabulary {
  const char* kind;  // "J-value", "implicit species", "long-lived species"
  std::span<const char* const> names;
};

inline constexpr Vocabulary kJValueVocabulary{"J-value", JVALUE_NAMES};
inline constexpr Vocabulary kImplicitVocabulary{"implicit species", IMPLICIT_SPECIES_NAMES};
inline constexpr Vocabulary kLongLivedVocabulary{"long-lived species", LONG_LIVED_NAMES};

// The index of the name equal to `name` byte for byte, if any.
std::optional<std::size_t> index_of_name(std::span<const char* const> names, std::string_view name);

// ValueError "Unknown {kind}: '{name}'. Valid names: a, b, ..." with the name
// exactly as the caller passed it.
Ref unknown_field_error(const char* kind, PyObject* name, std::span<const char* const> names);

// The index of the name a caller passed as `parameter`, once trimmed of
// Unicode white space and with ASCII capitals lowered. A non-str raises
// TypeError, an unknown name the ValueError above.
std::size_t resolve_name(const Vocabulary& vocabulary, PyObject* argument, const char* parameter);

// Issues a run's convergence warnings as one RuntimeWarning (texts joined by
// line feeds); nothing for an empty list. Throws PythonError when the warning
// machinery raises, for instance when filters turn the warning into an error.
void warn_rafday(const std::vector<std::string>& warnings);

// Issues the note of a worker pool capped below the environment's request as
// a UserWarning, once per pool (the process-wide one, made by the first
// parallel run): it is about the environment, not a run's results, so a
// filter on RuntimeWarning leaves it alone. Throws PythonError as above.
void warn_pool_size();

}  // namespace quarvo::py
