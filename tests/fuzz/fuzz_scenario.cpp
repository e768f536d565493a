// Arbitrary bytes as a scenario file: no crash, no undefined behaviour, no endless loop.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::Scenario scenario;
    std::string error;
    if (!sim::ParseScenario(std::string(reinterpret_cast<const char*>(data), size), &scenario, &error)) {
        if (error.empty()) __builtin_trap();  // a refused scenario always says why
    }
    return 0;
}
