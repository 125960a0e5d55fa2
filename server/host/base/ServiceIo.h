// The host's pipes use the whole reads and writes every part of the server shares.
#pragma once

#include "log/WholeFd.h"
