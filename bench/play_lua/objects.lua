-- Building and walking 1,000,000 blueprint instances: a linked list of
-- nodes with two fields, made by a constructor and summed through a walk.
local Node = {}
Node.__index = Node
function Node.new(v, n)
  local self = setmetatable({value = 0, next = nil}, Node)
  self.value = v
  self.next = n
  return self
end
local function build(n)
  local head = nil
  local i = 0
  while i < n do
    head = Node.new(i, head)
    i = i + 1
  end
  return head
end
local function walk(head)
  local total = 0
  local node = head
  while node do
    total = total + node.value
    node = node.next
  end
  return total
end
local list = build(1000000)
print(walk(list))
