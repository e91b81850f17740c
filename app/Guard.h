#pragma once
// The guard of the program's Qt handlers lives in runtime/, so that every
// layer's widgets use the same one.
#include "runtime/Guard.h"
