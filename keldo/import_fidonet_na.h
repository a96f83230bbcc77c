#pragma once
// The Import_FIDONET.NA process: an echomail base record for every area of
// an echo list that has no base yet.

void ImportFidonetNa();
