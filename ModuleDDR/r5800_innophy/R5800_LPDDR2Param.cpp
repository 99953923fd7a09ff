/*
 * Builds the R5200 LPDDR2 calculation with the R5800 family description.
 */
#include "R5800_LPDDR2Param.h"

R5800_LPDDR2Param::R5800_LPDDR2Param(INIArgument *board) : R5200_LPDDR2Param(board, kR5800Family) {}
