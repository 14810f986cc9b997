#pragma once
// Forwarding header: the record moved to model/options.h. Kept only for src/cli/ and
// src/veskverify/, which still include it here; remove it once they include model/options.h
// directly.

#include "model/options.h"
