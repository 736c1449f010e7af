#pragma once
// Forwarding only, for the includes not yet moved to lines/notation.h.
#include "lines/notation.h"
