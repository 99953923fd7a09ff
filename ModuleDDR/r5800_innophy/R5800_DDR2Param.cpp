/*
 * Builds the R5200 DDR2 calculation with the R5800 family description.
 */
#include "R5800_DDR2Param.h"

R5800_DDR2Param::R5800_DDR2Param(INIArgument *board) : R5200_DDR2Param(board, kR5800Family) {}
