-- A word count over a linked list: a million nodes, each a two-item list
-- of a word and the next node, built once and walked three times.
local function build(n)
  local words = {"apple", "pear", "plum", "fig"}
  local head = nil
  local k = 0
  local i = 0
  while i < n do
    head = {words[k + 1], head}
    k = k + 1
    if k == 4 then
      k = 0
    end
    i = i + 1
  end
  return head
end
local function count(head, word)
  local found = 0
  local node = head
  while node do
    if node[1] == word then
      found = found + 1
    end
    node = node[2]
  end
  return found
end
local list = build(1000000)
print(count(list, "pear"))
print(count(list, "fig"))
print(count(list, "kiwi"))
