#pragma once
// Forwarding header: the record moved to model/export.h. Kept only for src/cli/ and
// src/veskverify/, which still include it here; remove it once they include model/export.h
// directly.

#include "model/export.h"
