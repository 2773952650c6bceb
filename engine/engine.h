// The engine core's chief header: the board, the Position record, and the interface the front end
// drives the engine through. Module headers below it declare each module's names once.
#pragma once

#include "board.h"
#include "check.h"
#include "edition.h"
#include "position.h"
#include "prepared.h"
