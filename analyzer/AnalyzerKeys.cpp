#include "analyzer/AnalyzerKeys.h"

#include "machine/TransientMachine.h"

void AnalyzerKeyDown(TransientMachine& machine, unsigned virtualKey)
{
    switch (virtualKey) {
    case AttackGroupKey:
        machine.analyzerFlags = ToggleFlag(machine.analyzerFlags, AttackGroupFlag);
        break;
    case SustainGroupKey:
        machine.analyzerFlags = ToggleFlag(machine.analyzerFlags, SustainGroupFlag);
        break;
    case TestPlotKey:
        machine.analyzerFlags = ToggleFlag(machine.analyzerFlags, TestPlotFlag);
        break;
    default:
        break;
    }
}
