// The label table: label directives, inline labels and label references.
//
// LabelTable keeps every entry in the order it was added, repeated names
// included; LabelIndex maps each name to its first entry, which is the one
// that counts, so a look-up takes constant time however long the table is.
#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "services/Console.h"

namespace MACHINE_BUILD {

std::vector<LabelEntry> LabelTable;
std::unordered_map<Text, std::size_t> LabelIndex;

void AddLabel(TextView name, std::int32_t value) {
  Text key = TrimText(LowerText(name));
  LabelIndex.try_emplace(key, LabelTable.size());
  LabelTable.push_back(LabelEntry{std::move(key), value, CurrentLineNumber});
}

const std::int32_t* LookupLabel(TextView name) {
  const auto found = LabelIndex.find(Text(name));
  if (found == LabelIndex.end()) return nullptr;
  return &LabelTable[found->second].Value;
}

std::int32_t DefinitionValue(TextView valueText) {
  if (!valueText.empty() && valueText.front() == u'[') {
    return TextToInt(ScanToDelimiter(valueText, 2, u']'));
  }
  return CharCode(valueText);
}

void AssembleLabelDirective(TextView rest) {
  // A trailing comment is no part of the definition.
  const std::int32_t comment = FindText(rest, u"//", 1);
  const TextView definition = comment > 0 ? rest.substr(0, static_cast<std::size_t>(comment) - 1) : rest;
  const std::size_t equals = definition.find(u'=');
  const std::size_t colon = definition.find(u':');

  if (equals != TextView::npos && colon != TextView::npos) {
    ReportAssemblyError(u"ERROR: \"=\" and \":\" both found within the same label definition.");
  }
  if (equals != TextView::npos) {
    // name = value: the value goes into the cell at PC, which the label names.
    const Text name = TrimText(definition.substr(0, equals));
    const Text valueText = TrimText(definition.substr(equals + 1));
    MemoryAt(PC) = ToCell(DefinitionValue(valueText));
    if (CurrentPass == 0) AddLabel(name, PC);
    PC = WrapAdd(PC, 1);
  } else if (colon != TextView::npos) {
    // name: value: the label names the value itself; its cell is passed over.
    if (CurrentPass == 0) {
      const Text name = TrimText(definition.substr(0, colon));
      const Text valueText = TrimText(definition.substr(colon + 1));
      AddLabel(name, DefinitionValue(valueText));
      if (RecordSourceFacts) {
        SourceFacts.push_back(SourceFact{SourceFactKind::Constant, CurrentLineNumber, LabelTable.back().Name,
                                         valueText, LabelTable.size() - 1, 0, 0});
      }
    }
    PC = WrapAdd(PC, 1);
  } else if (CurrentPass == 0) {
    AddLabel(definition, PC);
  }
}

void AssembleLabelToken(TextView body) {
  const Text name = LowerText(TrimText(body));
  if (!name.empty() && name.front() == u'$') {
    if (CurrentPass == 0) AddLabel(TrimText(TextView(name).substr(1)), PC);
    return;
  }
  if (CurrentPass == 1) {
    if (RecordSourceFacts) SourceFacts.push_back(SourceFact{SourceFactKind::Reference, CurrentLineNumber, name, {}, 0, 0, 0});
    if (const std::int32_t* value = LookupLabel(name)) {
      MemoryAt(PC) = ToCell(*value);
    } else {
      MemoryAt(PC) = 0;
      ReportAssemblyError(u"ERROR: Undefined label " + name + u" referenced. Substituting 0 instead.");
    }
  }
  PC = WrapAdd(PC, 1);
}

}  // namespace MACHINE_BUILD
