-- A 10-million-step loop inside a function that counts down to zero.
local function countdown(n)
  local i = n
  while i > 0 do
    i = i - 1
  end
  return i
end
print(countdown(10000000))
