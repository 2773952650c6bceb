// The engine core's chief header: the board, the Position record, the game, the tables, and the
// interface the front end drives the engine through. Module headers below it declare each
// module's names once.
#pragma once

#include "bitboard.h"
#include "board.h"
#include "check.h"
#include "clock.h"
#include "exchange.h"
#include "edition.h"
#include "game.h"
#include "hash.h"
#include "history.h"
#include "interface.h"
#include "keys.h"
#include "makemove.h"
#include "maketables.h"
#include "movegen.h"
#include "position.h"
#include "prepare.h"
#include "prepared.h"
#include "search.h"
#include "threads.h"
#include "timeman.h"
