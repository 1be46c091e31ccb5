// deskhand: the agent on this machine's desktop.
#include "agent/agent.h"
#include "platform/process.h"

int main() {
    // Standard error stays silent whatever a system library might print.
    os::silenceStandardError();
    agentMain();
}
