-- A running sum inside a function: 10 million steps, each counting first and
-- then adding the count to the sum (so the loop ends on the sum's update).
local function running(n)
  local total = 0
  local i = 0
  while i < n do
    i = i + 1
    total = total + i
  end
  return total
end
print(running(10000000))
