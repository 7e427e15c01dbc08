-- A 10-million-step counting loop at the top level of the program.
local n = 10000000
local i = 0
while i < n do
  i = i + 1
end
print(i)
