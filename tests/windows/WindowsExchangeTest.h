#pragma once

#include "TestRunner.h"

// Real exchanges of the engine's Qt-free core, against the peer on 127.0.0.1 that
// scripts/test-windows.sh starts outside wine (RecordingPeer.py); its ports come in
// UPLOAD_TEST_PEER_PORT and UPLOAD_TEST_REFUSED_PORT.
void ExchangeSendsTheWholeRequestAndReturnsTheReply(TChecks& checks);
void ExchangeFailuresCarryTheirStatusCode(TChecks& checks);
