/*
 * Looks up a kind's identifier and severity through switches expanded from the one
 * MACHINE_FINDING_KINDS list, so a kind added there gains both cases here.
 */
#include "analysis/Findings.h"

namespace analysis {

std::string_view FindingIdentifier(FindingKind kind) {
  switch (kind) {
#define MACHINE_FINDING_IDENTIFIER(kind, identifier, severity) \
  case FindingKind::kind:                                      \
    return identifier;
    MACHINE_FINDING_KINDS(MACHINE_FINDING_IDENTIFIER)
#undef MACHINE_FINDING_IDENTIFIER
  }
  return "";
}

Severity SeverityOf(FindingKind kind) {
  switch (kind) {
#define MACHINE_FINDING_SEVERITY(kind, identifier, severity) \
  case FindingKind::kind:                                    \
    return Severity::severity;
    MACHINE_FINDING_KINDS(MACHINE_FINDING_SEVERITY)
#undef MACHINE_FINDING_SEVERITY
  }
  // A value outside the list counts as an error, not a warning.
  return Severity::Error;
}

}  // namespace analysis
