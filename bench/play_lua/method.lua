-- One million method calls that update a field.
local Counter = {}
Counter.__index = Counter
function Counter.new() return setmetatable({count = 0}, Counter) end
function Counter:bump()
  self.count = self.count + 1
end
local function run(n)
  local c = Counter.new()
  local i = 0
  while i < n do
    c:bump()
    i = i + 1
  end
  return c.count
end
print(run(1000000))
