// The interactive service menu.
#pragma once

void ServiceMenu();
