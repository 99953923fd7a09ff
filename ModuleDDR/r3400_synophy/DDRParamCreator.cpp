#include "DDRParamCreator.h"

#include "ddr_family.h"

// The R3400 family is every creator_version the other families do not take.
DDRParamCreator::DDRParamCreator(INIArgument *board) : DDRFamilyCreator(board, ddr_family::of(0)) {}
