/*
 * Builds the R5200 base calculation, with no type, for the R5800 family.
 */
#include "R5800_DDRBaseParam.h"

R5800_DDRBaseParam::R5800_DDRBaseParam(INIArgument *board) : R5200_DDRBaseParam(board, kNoType, kR5800Family) {}
