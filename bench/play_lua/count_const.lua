-- A 10-million-step counting loop inside a function, up to a constant bound.
local function count()
  local i = 0
  while i < 10000000 do
    i = i + 1
  end
  return i
end
print(count())
