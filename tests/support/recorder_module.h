// The journal of the recorder module (recorder_module.cpp): one call per contract call it receives.
#pragma once

extern "C" {
// tag: the module's name; verb: create, delete, setS, getS, setN, getN, setJ, getJ, bind, unbind;
// other: the downstream session of a bind.
typedef void (*RecorderJournal)(void* context, const char* tag, const char* verb, void* session,
                                const char* key, const char* value, void* other);
}
