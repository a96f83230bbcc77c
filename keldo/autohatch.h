#pragma once
// The AutoHatch process: queues the files of section AutoHatch for
// hatching in "hatch.dat" and raises "filebone.out".

void RunAutoHatch();
