#pragma once

#include <ovrin/engine.h>

// The engine functions a connection calls. Tests substitute counting wrappers to see that a
// handle is released exactly once; everything else uses real().
struct EngineCalls {
    OvrinConn* (*connect)(const char*, char**) = &engine_connect;
    void (*close)(OvrinConn*) = &engine_close;
    OvrinResult* (*query)(OvrinConn*, const char*, char**) = &engine_query;
    char* (*request)(OvrinConn*, const char*) = &engine_request;
    void (*cancel)(OvrinConn*) = &engine_cancel;

    static EngineCalls real() { return {}; }
};
